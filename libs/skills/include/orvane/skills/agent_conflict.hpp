#pragma once
// Agent conflicts: an agent's skill directory holds a folder of the user's own where a library
// skill's managed link belongs. These operations compare the two contents, preview the conflict
// as a fixed set of facts with a token over them, and resolve it with the one choice
// "use_center": the store saves the folder as an agent original and links the library copy in
// its place, as one journaled change. The discovered candidate that names the folder takes part
// in the facts, so a change of it also makes the token stale.
//
// The runtime refuses all three for an agent whose extension is inactive before calling them.
// Failures are `SkillsError` values; every failure leaves the folder and the library untouched.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/content-contracts/skill_content_relation.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_error.hpp"

namespace orvane::skills {
class SkillsFeature;
}

namespace orvane::skills::agent_conflict {

// What the preview shows; JSON keys camelCase in this order.
struct AgentConflictPreview {
  std::string center_id;
  std::string agent_id;
  std::optional<std::string> candidate_item_id;
  std::filesystem::path entry_path;
  content_contracts::SkillContentRelation relation = content_contracts::SkillContentRelation::Different;
  // Empty when the library copy cannot take the folder's place; then `use_center_refusal` says
  // why (its code and the entry at fault) and leaving the folder as it is the only choice.
  std::string use_center_token;
  std::optional<base::Error> use_center_refusal;

  friend bool operator==(const AgentConflictPreview&, const AgentConflictPreview&) = default;
};

std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentConflictPreview& preview);

// Strict: unknown and repeated keys are refused, a missing required key is named, `choice` is
// "use_center" (or {"use_center": ...}) and nothing else, `candidateItemId` may be missing or
// null. Code "invalid_application_request".
std::expected<model::AgentConflictRequest, base::Error> read_agent_conflict_request(std::string_view text);
std::expected<model::AgentConflictRequest, base::Error> agent_conflict_request_from_json(const nlohmann::json& value);

// The conflict as observed now. A folder that holds what the library cannot keep (a symbolic
// link, a special file) is still a conflict, relation "different", with `refusal` set: it can be
// left as it is but not saved as an original.
struct ObservedConflict {
  model::PreviewFacts facts;
  content_contracts::SkillContentRelation relation = content_contracts::SkillContentRelation::Different;
  std::optional<SkillsError> refusal;
};

// The facts for this skill, agent and candidate: "agent_conflict_stale" when the target is not
// an unowned folder (or vanished, or the candidate no longer names it), "center_content_missing"
// when the library copy is gone.
std::expected<ObservedConflict, SkillsError> observe_agent_conflict(const SkillsFeature& feature,
                                                                   std::string_view center_id,
                                                                   std::string_view agent_id,
                                                                   const std::optional<std::string>& candidate_item_id);
// The same; without a candidate, the discovered one that names the folder is taken when there is
// one.
std::expected<ObservedConflict, SkillsError> observe_resolved_candidate(
    const SkillsFeature& feature, std::string_view center_id, std::string_view agent_id,
    const std::optional<std::string>& candidate_item_id);

// The library copy against the agent's folder, file by file.
std::expected<content_contracts::ContentComparison, SkillsError> compare_agent_content(const SkillsFeature& feature,
                                                                                      std::string_view center_id,
                                                                                      std::string_view agent_id);
std::expected<AgentConflictPreview, SkillsError> preview_agent_conflict(
    const SkillsFeature& feature, std::string_view center_id, std::string_view agent_id,
    const std::optional<std::string>& candidate_item_id);
// Answers the request id, "<skill id>:<agent id>" and the skill's row for the detected agents.
// A repeated request with the same facts is answered from the journal without acting again.
std::expected<catalog::port::OperationResult<model::SkillRow>, SkillsError> resolve_agent_conflict(
    const SkillsFeature& feature, const model::AgentConflictRequest& request);

}  // namespace orvane::skills::agent_conflict
