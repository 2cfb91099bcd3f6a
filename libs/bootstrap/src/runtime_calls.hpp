#pragma once
// What the runtime's operations share: entering the call gate (with a cancellation flag for
// long work) and the preferences they pass on.

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/base/try.hpp"
#include "orvane/bootstrap/task_gate.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"

namespace orvane::bootstrap::calls {

inline std::expected<TaskLease, RuntimeError> enter(const TaskGate& gate) {
  ORVANE_TRY(lease, gate.enter());
  return std::move(*lease);
}

// A gated call's lease with a fresh source-operation flag registered on it; shutdown raises it.
struct FlaggedLease {
  TaskLease lease;
  source_contracts::SourceCancellationToken flag;
};

inline std::expected<FlaggedLease, RuntimeError> enter_with_flag(const TaskGate& gate) {
  ORVANE_TRY(lease, gate.enter());
  FlaggedLease flagged{std::move(*lease), source_contracts::SourceCancellationToken()};
  flagged.lease.cancel_with(flagged.flag);
  return flagged;
}

// A change is refused at once where the data directory cannot be written, or its database is
// damaged, before it touches a file or a row anywhere: the storage says which place and why.
inline std::expected<void, RuntimeError> writable(const persistence::state::ManagedStorage& storage) {
  ORVANE_TRY_VOID(storage.state_store().check_before_writing());
  return {};
}

// The gate entered by a change: refused first where nothing can be written.
inline std::expected<TaskLease, RuntimeError> enter_change(const TaskGate& gate,
                                                          const persistence::state::ManagedStorage& storage) {
  ORVANE_TRY_VOID(writable(storage));
  return enter(gate);
}

inline std::expected<FlaggedLease, RuntimeError> enter_change_with_flag(const TaskGate& gate,
                                                                       const persistence::state::ManagedStorage& storage) {
  ORVANE_TRY_VOID(writable(storage));
  return enter_with_flag(gate);
}

inline std::expected<std::size_t, RuntimeError> scan_concurrency(const settings::SettingsFeature& settings) {
  ORVANE_TRY(preferences, settings.preferences());
  return static_cast<std::size_t>(preferences->source_scan_concurrency);
}

// The agent's saved command-line arguments; none saved is an empty list.
inline std::expected<std::vector<settings_contracts::AgentCliArgument>, RuntimeError> agent_arguments(
    const settings::SettingsFeature& settings, std::string_view agent_id) {
  ORVANE_TRY(preferences, settings.preferences());
  const auto found = preferences->agent_invocation_arguments.find(std::string(agent_id));
  if (found == preferences->agent_invocation_arguments.end()) return std::vector<settings_contracts::AgentCliArgument>{};
  return found->second;
}

}  // namespace orvane::bootstrap::calls
