// The runtime's subagent operations and the comparison of a candidate with the library. A
// request that touches an agent whose extension is inactive is refused before the feature plans
// anything.
#include <type_traits>
#include <variant>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

// Turns the subagents feature's result into the runtime's. A failure leaves through ORVANE_TRY as
// the runtime's own error, so the dereference below is reached with a value present.
template <typename T>
Runtime::Result<T> wrapped(std::expected<T, subagents::SubagentsError> result) {
  ORVANE_TRY(value, std::move(result));
  return std::move(*value);
}

// "create" names no agent; "install"/"uninstall" name one; "save"/"delete" act on every agent
// the subagent is installed on. An unknown subagent passes: the feature reports it.
Runtime::Result<void> reject_frozen_subagent_request(const Runtime& runtime, const subagents::SubagentsFeature& feature,
                                                     const subagents::SubagentRequest& request) {
  // The return type is spelled out because the branches return both `{}` and a call's result. As
  // the branches are chosen at compile time for each action type, an action is only asked for the
  // fields its own branch uses.
  return std::visit(
      [&]<typename Action>(const Action& action) -> Runtime::Result<void> {
        if constexpr (std::is_same_v<Action, subagents::CreateSubagent>) {
          return {};
        } else if constexpr (std::is_same_v<Action, subagents::InstallSubagent> ||
                             std::is_same_v<Action, subagents::UninstallSubagent>) {
          return runtime.reject_inactive_agent(action.agent_id);
        } else {
          // These requests carry a subagent and no agent, so the agents they would touch are read
          // from the feature's current detail.
          auto detail = feature.detail(action.subagent_id);
          if (!detail) return {};
          // One inactive agent refuses the whole request. With agents a, b and c and only b
          // inactive, a passes, b's error is returned and c is never asked. A subagent with no
          // agents passes.
          for (const auto& agent_id : detail->agent_ids) ORVANE_TRY_VOID(runtime.reject_inactive_agent(agent_id));
          return {};
        }
      },
      request.action);
}

}  // namespace

Runtime::Result<content_contracts::ContentComparison> Runtime::compare_discovery_content(std::string_view item_id) {
  ORVANE_TRY(compared, state_->discovery->compare_candidate(item_id));
  return std::move(*compared);
}

Runtime::Result<subagents::SubagentResult> Runtime::command_subagent(const subagents::SubagentRequest& request) {
  // The lease is a named local so that it outlives the command: the returned result is built
  // before locals are destroyed. The check for inactive agents also runs under it.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY_VOID(reject_frozen_subagent_request(*this, *state_->subagents, request));
  return wrapped(state_->subagents->command(request));
}

Runtime::Result<subagents::SubagentPreview> Runtime::preview_subagent(const subagents::SubagentRequest& request) const {
  // The same check as in `command_subagent`, so a preview is refused for an inactive agent just as
  // the command would be. No lease is taken here.
  ORVANE_TRY_VOID(reject_frozen_subagent_request(*this, *state_->subagents, request));
  return wrapped(state_->subagents->preview(request));
}

Runtime::Result<std::optional<subagents::SubagentOperation>> Runtime::subagent_operation(
    std::string_view operation_id) const {
  return wrapped(state_->subagents->operation(operation_id));
}

Runtime::Result<subagents::SubagentsSnapshot> Runtime::subagents_snapshot() const {
  return wrapped(state_->subagents->snapshot());
}

Runtime::Result<std::string> Runtime::subagent_description_draft(const subagents::DescriptionDraftRequest& request) {
  // Enters through the gate alone and, unlike `command_subagent`, does not hand over the storage.
  // The lease is held until the draft call returns.
  ORVANE_TRY(lease, calls::enter(state_->gate));
  ORVANE_TRY_VOID(reject_inactive_agent(request.agent_id));
  // Looked up after the inactive-agent check, so a refused agent costs no settings lookup; a
  // failure here returns before a draft is begun.
  ORVANE_TRY(arguments, calls::agent_arguments(*state_->settings, request.agent_id));
  return wrapped(state_->subagents->description_draft(request, *arguments));
}

std::vector<agent_contracts::AgentInvocationDescriptor> Runtime::subagent_description_agents() const {
  return state_->subagents->description_agents();
}

bool Runtime::cancel_subagent_description_draft(std::string_view request_id) const {
  // Goes straight to the feature without a lease. The gate refuses entry once it is closing, and a
  // cancellation must still get through then.
  return state_->subagents->cancel_description_draft(request_id);
}

}  // namespace orvane::bootstrap
