// The runtime's operations on agent conflicts: an agent's own folder where a library skill's link
// belongs. Each refuses an agent whose extension is inactive before the feature is asked; the
// resolution enters the call gate first.
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

Runtime::Result<content_contracts::ContentComparison> Runtime::compare_agent_content(std::string_view center_id,
                                                                                   std::string_view agent_id) const {
  ORVANE_TRY_VOID(reject_inactive_agent(agent_id));
  ORVANE_TRY(compared, skills::agent_conflict::compare_agent_content(*state_->skills, center_id, agent_id));
  return std::move(*compared);
}

Runtime::Result<skills::agent_conflict::AgentConflictPreview> Runtime::preview_agent_conflict(
    std::string_view center_id, std::string_view agent_id, std::optional<std::string> candidate_item_id) const {
  ORVANE_TRY_VOID(reject_inactive_agent(agent_id));
  ORVANE_TRY(preview, skills::agent_conflict::preview_agent_conflict(*state_->skills, center_id, agent_id, candidate_item_id));
  return std::move(*preview);
}

Runtime::Result<catalog::port::OperationResult<skills::model::SkillRow>> Runtime::resolve_agent_conflict(
    const skills::model::AgentConflictRequest& request) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY_VOID(reject_inactive_agent(request.agent_id));
  ORVANE_TRY(resolved, skills::agent_conflict::resolve_agent_conflict(*state_->skills, request));
  return std::move(*resolved);
}

}  // namespace orvane::bootstrap
