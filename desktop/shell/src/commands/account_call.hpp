#pragma once
// What the account, cloud sync and backup commands share: the blocking step whose events follow
// the call's return whatever its outcome, the answer of an account call, the mappings argument
// and the re-application of the saved preferences.

#include <functional>
#include <string_view>

#include "orvane/desktop/account_receipts.hpp"
#include "orvane/sync-contracts/records.hpp"
#include "runtime_call.hpp"

namespace orvane::desktop::commands {

// What a command emits once its call returned.
enum class Afterwards {
  Nothing,
  AccountView,  // "account://invalidated"
  AccountData,  // discovery, skills, subagents, settings, account
  ImportSet,    // discovery, skills, subagents, settings
};
void emit_afterwards(Afterwards events, EventEmitter& emitter);

// One call on the blocking pool: the lease moves in and is dropped once the call returned; the
// events follow that return, success or failure. A call that throws answers "internal" with
// `task_failure` and emits nothing.
BlockingStep returning_step(Lease lease, std::function<Reply(Runtime&)> call, Afterwards events,
                            std::string_view task_failure);

// An account call's outcome as the answer: the written result, null for none, or the account
// error with its code as code and message.
template <typename T, typename Write>
Reply account_answer(const base::Result<T, account_contracts::AccountError>& result, const Write& write) {
  if (!result) return rejected(ApiError::from_account(result.error()));
  if constexpr (std::is_void_v<T>) {
    return null_answer();
  } else {
    return written(write(*result));
  }
}

// "mappings": an object from a source key to the local path chosen for it (texts).
std::expected<sync_contracts::SnapshotSourceMappings, ShellError> read_mappings(const Arguments& arguments,
                                                                                std::string_view key);

// Re-applies the saved preferences through the settings bridge of the running desktop.
Reapply reapply_preferences(Runtime& runtime, DesktopState& state, WindowActions& window);

// An import's answer with "sourceRescan" when its sources waited for a scan: those of this device
// are scanned now, the others named with why (`bootstrap::rescan_imported_sources`).
nlohmann::ordered_json with_sources_rescanned(Runtime& runtime, nlohmann::ordered_json answer);

}  // namespace orvane::desktop::commands
