#pragma once
// Saved agent originals: an agent's own directory that was moved aside when the library skill
// replaced it, and the request that puts one back into the agent's skill directory or exports
// it to a folder.
//
// `AgentOriginalContent` is written for the front end (camelCase keys). The restore request is
// stored whole in the journal of a restore, with snake_case keys in declaration order, every key
// written (an absent value as null); the library skill inside keeps its camelCase form and the
// entry plan its snake_case one. Reading ignores unknown keys, refuses a repeated key and fails
// naming a missing one ("missing field `fingerprint` in struct AgentOriginalRestoreRequest",
// code "invalid_catalog_record").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::catalog::agent_original {

struct AgentOriginalContent {
  std::string id;
  std::string center_id;
  std::string agent_id;
  // Where the directory stood.
  std::filesystem::path entry_path;
  // Unix seconds.
  std::int64_t created_at = 0;

  friend bool operator==(const AgentOriginalContent&, const AgentOriginalContent&) = default;
};

constexpr auto wire_table(std::type_identity<AgentOriginalContent>) {
  using R = AgentOriginalContent;
  using base::wire::field;
  return base::wire::record<R>("AgentOriginalContent", field("id", &R::id), field("centerId", &R::center_id),
                               field("agentId", &R::agent_id), field("entryPath", &R::entry_path),
                               field("createdAt", &R::created_at));
}

// A restore into the agent's entry, or (with `export_to`) an export to that folder.
struct AgentOriginalRestoreRequest {
  std::optional<std::filesystem::path> export_to;
  // For an export: the identity (device and inode, JSON text) of the destination's parent when
  // the request was made.
  std::optional<std::string> export_parent_identity;
  std::string original_id;
  content_contracts::CenterSnapshot center;
  agent_contracts::AgentEntryPlan entry;
  // The identity (JSON text) the entry must still have when the change runs.
  std::string expected_entry_identity;
  // A UUID; the journal row's id.
  std::string request_id;
  std::string fingerprint;

  bool is_export() const { return export_to.has_value(); }

  friend bool operator==(const AgentOriginalRestoreRequest&, const AgentOriginalRestoreRequest&) = default;
};

// "invalid_path_text" for a path that is not UTF-8.
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentOriginalContent& content);
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentOriginalRestoreRequest& request);
std::expected<AgentOriginalRestoreRequest, base::Error> agent_original_restore_request_from_json(
    const nlohmann::json& value);
std::expected<AgentOriginalRestoreRequest, base::Error> read_agent_original_restore_request(std::string_view text);

}  // namespace orvane::catalog::agent_original
