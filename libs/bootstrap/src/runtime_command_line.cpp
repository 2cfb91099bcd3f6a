// The runtime's operations that only the command-line program calls: enabling or disabling a
// skill with an optional revision and request id, and where a skill's link lives for an agent.
#include <utility>
#include <variant>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

Runtime::Result<skills::model::SkillApplicationsResult> Runtime::command_skill_applications(
    std::string_view center_id, std::optional<std::string_view> agent_id, skills::model::SkillApplicationCommand command,
    std::optional<std::string> revision, std::optional<std::string> request_id) {
  ORVANE_TRY_VOID(calls::writable(*state_->storage));
  auto lease = state_->gate.enter();
  if (!lease) return std::unexpected(RuntimeError::from_gate(lease.error()));
  skills::model::SkillApplicationTarget target;
  if (agent_id) {
    ORVANE_TRY_VOID(reject_inactive_agent(*agent_id));
    target.agent_id = std::string(*agent_id);
  } else {
    // Every detected agent: a skill that a frozen agent still references must not change.
    const auto check = state_->storage->validate_center_mutation(center_id);
    if (const auto* frozen = std::get_if<catalog::mutation_policy::FrozenAgentMutation>(&check))
      return std::unexpected(RuntimeError(content_contracts::LibraryError::frozen_agents(frozen->agent_ids())));
    if (const auto* failure = std::get_if<std::string>(&check))
      return std::unexpected(RuntimeError(content_contracts::LibraryError::repository(*failure)));
  }
  auto applied =
      state_->skills->command_applications(center_id, target, command, std::move(revision), std::move(request_id));
  if (!applied) return std::unexpected(RuntimeError(applied.error()));
  return std::move(*applied);
}

Runtime::Result<std::filesystem::path> Runtime::skill_entry_location(std::string_view center_id,
                                                                    std::string_view agent_id) const {
  auto location = state_->skills->entry_location(center_id, agent_id);
  if (!location) return std::unexpected(RuntimeError(location.error()));
  return std::move(*location);
}

}  // namespace orvane::bootstrap
