// The runtime's operations on saved agent originals and on where a skill is placed: previewing
// and restoring an original into its agent's skill directory, exporting a copy of it, and
// revealing a skill's entry in the file manager. The preview and the restore refuse an agent
// whose extension is inactive; the changes and the reveal enter the call gate first.
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/skills/agent_original.hpp"
#include "orvane/skills/removal.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

using catalog::port::OperationResult;

Runtime::Result<skills::agent_original::AgentOriginalRestorePreview> Runtime::preview_agent_original_restore(
    std::string_view center_id, std::string_view agent_id, std::string_view original_id) const {
  ORVANE_TRY_VOID(reject_inactive_agent(agent_id));
  ORVANE_TRY(preview, skills::agent_original::preview_agent_original_restore(*state_->skills, center_id, agent_id, original_id));
  return std::move(*preview);
}

Runtime::Result<OperationResult<skills::model::SkillRow>> Runtime::restore_agent_original(
    const skills::model::RestoreAgentOriginalRequest& request) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY_VOID(reject_inactive_agent(request.agent_id));
  ORVANE_TRY(restored, skills::agent_original::restore_agent_original(*state_->skills, request));
  return std::move(*restored);
}

Runtime::Result<OperationResult<std::filesystem::path>> Runtime::export_agent_original(
    const skills::model::ExportAgentOriginalRequest& request) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  ORVANE_TRY(exported, skills::agent_original::export_agent_original(*state_->skills, request));
  return std::move(*exported);
}

Runtime::Result<void> Runtime::reveal_skill_location(std::string_view center_id, std::string_view agent_id) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  ORVANE_TRY(revealed, skills::removal::reveal_location(*state_->skills, center_id, agent_id));
  return {};
}

}  // namespace orvane::bootstrap
