/*
 * Copies the travelling preferences between stored overrides and an account snapshot, in either
 * direction. `capture_preferences` overwrites them in a snapshot that may already hold agents, and
 * `apply_preferences` lays them over the current overrides. Agent arguments are spread over the
 * snapshot's agents, so a separate flag keeps an empty argument map apart from no map at all.
 */
#include "snapshot/projection.hpp"


#include "orvane/base/try.hpp"
#include "snapshot/snapshot_error.hpp"

namespace orvane::persistence::snapshot::snapshot_import::projection {

using snapshot_format::model::AccountSnapshot;
using settings_contracts::UserOverrides;

void capture_preferences(AccountSnapshot& snapshot, const UserOverrides& overrides) {
  auto& preferences = snapshot.preferences;
  preferences.theme = overrides.theme;
  preferences.language = overrides.language;
  preferences.source_scan_concurrency = overrides.source_scan_concurrency;
  preferences.agent_invocation_concurrency = overrides.agent_invocation_concurrency;
  preferences.default_invocation_agent_id = overrides.default_invocation_agent_id;
  preferences.agent_arguments_configured = overrides.agent_invocation_arguments.has_value();

  // All arguments are cleared first, so agents absent from the map do not keep old ones.
  for (auto& [agent_id, agent] : snapshot.agents) agent.arguments.reset();
  if (overrides.agent_invocation_arguments) {
    for (const auto& [agent_id, arguments] : *overrides.agent_invocation_arguments)
      snapshot.agents[agent_id].arguments = arguments;
  }
  // This has to come last, when the arguments are final. An agent with an empty argument list
  // stays, because the optional still holds a value.
  std::erase_if(snapshot.agents,
                [](const auto& entry) { return !entry.second.arguments && entry.second.skill_intents.empty(); });
}

std::expected<UserOverrides, snapshot_format::SnapshotError> apply_preferences(const AccountSnapshot& snapshot,
                                                                               const UserOverrides& current) {
  ORVANE_TRY_VOID(snapshot.validate());
  // Starting from a copy of the current overrides is what preserves the device-local fields and
  // the revision.
  UserOverrides next = current;
  const auto& preferences = snapshot.preferences;
  next.theme = preferences.theme;
  next.language = preferences.language;
  next.source_scan_concurrency = preferences.source_scan_concurrency;
  next.agent_invocation_concurrency = preferences.agent_invocation_concurrency;
  next.default_invocation_agent_id = preferences.default_invocation_agent_id;
  // With the flag set and no agent holding arguments, the result is an empty map, not an absent
  // one.
  if (preferences.agent_arguments_configured) {
    settings_contracts::AgentInvocationArguments arguments;
    for (const auto& [agent_id, agent] : snapshot.agents) {
      if (agent.arguments) arguments.emplace(agent_id, *agent.arguments);
    }
    next.agent_invocation_arguments = std::move(arguments);
  } else {
    next.agent_invocation_arguments.reset();
  }
  return next;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::projection
