#pragma once
// The journal payload of a content change of a library skill (kinds "sync_skill" for a new
// bundle, "restore_skill" for an earlier version whose artifact still exists): the skill as it
// was read, the artifact being made current, the managed entries to move and the version rows
// to insert. Stored as compact JSON with snake_case keys in field order.
//
// The reader is tolerant where older rows may differ: unknown keys are ignored, a missing
// nullable key reads as null, a missing "artifact_published" reads true and a missing
// "versions" as empty; a repeated key is refused. Failures are texts naming the record.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/model.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "lifecycle/entry_transition_seed.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::lifecycle::content {

inline constexpr std::string_view sync_skill_kind = "sync_skill";
inline constexpr std::string_view restore_skill_kind = "restore_skill";
inline constexpr std::string_view record_name = "struct ContentMutation with 10 elements";

// One version row to insert: the same six fields as an ingest's version.
using PreparedContentVersion = catalog::model::PreparedIngestVersion;

struct ContentMutation {
  content_contracts::CenterSnapshot center;
  std::string new_artifact_hash;
  std::string reason;
  // This mutation published the new artifact itself; a rollback removes it only then.
  bool artifact_published = true;
  std::vector<EntryTransition> entries;
  std::optional<std::filesystem::path> git_executable;
  std::optional<std::string> previous_version_ref;
  std::vector<PreparedContentVersion> versions;
  std::optional<catalog::port::ContentSourceSnapshot> source_check;
  std::optional<std::string> candidate_item_id;

  friend bool operator==(const ContentMutation&, const ContentMutation&) = default;
};

std::expected<nlohmann::ordered_json, LifecycleError> to_json(const EntryTransition& transition);
std::expected<EntryTransition, LifecycleError> entry_transition_from_json(const nlohmann::json& value);

// All ten keys; fails only when a path is not valid UTF-8.
std::expected<nlohmann::ordered_json, LifecycleError> to_json(const ContentMutation& mutation);
std::expected<std::string, LifecycleError> serialize(const ContentMutation& mutation);
std::expected<ContentMutation, LifecycleError> content_mutation_from_json(const nlohmann::json& value);
std::expected<ContentMutation, LifecycleError> parse_content_mutation(std::string_view text);

// The keys the change touches: the skill, its origin item, its name key, and every entry's agent
// and path (what an unfinished row of either kind keeps others from changing).
state::Scope content_scope(const ContentMutation& mutation);

}  // namespace orvane::persistence::lifecycle::content
