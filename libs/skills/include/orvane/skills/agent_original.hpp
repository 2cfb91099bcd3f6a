#pragma once
// Giving a saved agent original back: previewing its restore into the agent's skill directory
// (a token over the facts the preview saw), restoring it in place of the library skill's managed
// link, and exporting a copy of it to a folder the user chooses. The store does the file work as
// one journaled change; these use cases fix the facts and answer with the refreshed row.
//
// The runtime refuses the preview and the restore for an agent whose extension is inactive.
// Failures are `SkillsError` values; nothing changes before the store's change, which is
// all-or-nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/catalog/agent_original.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_error.hpp"

namespace orvane::skills {
class SkillsFeature;
}

namespace orvane::skills::agent_original {

using catalog::agent_original::AgentOriginalContent;
using catalog::agent_original::AgentOriginalRestoreRequest;

struct AgentOriginalRestorePreview {
  AgentOriginalContent original;
  std::string confirmation;

  friend bool operator==(const AgentOriginalRestorePreview&, const AgentOriginalRestorePreview&) = default;
};

// {"original","confirmation"}.
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentOriginalRestorePreview& preview);

// All five keys required, other keys ignored, a key given twice refused.
std::expected<model::RestoreAgentOriginalRequest, base::Error> read_restore_agent_original_request(std::string_view text);
// All four keys required; any other key refused ("unknown field").
std::expected<model::ExportAgentOriginalRequest, base::Error> read_export_agent_original_request(std::string_view text);

// What a restore of this original would be checked against: the original, and the store's
// request with the skill, the agent's entry plan and the managed link's identity (request id and
// fingerprint still empty).
struct RestoreFacts {
  AgentOriginalContent original;
  AgentOriginalRestoreRequest request;
};

std::expected<RestoreFacts, SkillsError> original_restore_facts(const SkillsFeature& feature, std::string_view center_id,
                                                                std::string_view agent_id, std::string_view original_id);
std::expected<AgentOriginalRestorePreview, SkillsError> preview_agent_original_restore(const SkillsFeature& feature,
                                                                                      std::string_view center_id,
                                                                                      std::string_view agent_id,
                                                                                      std::string_view original_id);
// Answers the request id, "<skill id>:<agent id>" and the skill's row for the detected agents; a
// repeated request is answered from the journal.
std::expected<catalog::port::OperationResult<model::SkillRow>, SkillsError> restore_agent_original(
    const SkillsFeature& feature, const model::RestoreAgentOriginalRequest& request);
// Answers the request id, the skill id and the destination.
std::expected<catalog::port::OperationResult<std::filesystem::path>, SkillsError> export_agent_original(
    const SkillsFeature& feature, const model::ExportAgentOriginalRequest& request);

}  // namespace orvane::skills::agent_original
