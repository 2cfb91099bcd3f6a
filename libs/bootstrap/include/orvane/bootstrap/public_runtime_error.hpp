#pragma once
// The public record of a runtime failure, as `RuntimeError::public_error` gives it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/sources/discovery_decisions.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"

namespace orvane::bootstrap {

// The public record of a failure. The exit status is not part of any wire form.
struct PublicRuntimeError {
  std::string code;
  std::string message;
  // What exactly failed or was refused, when the failure says more than its code's message (the
  // same for every failure of a code): for the managed state and the data directory, the storage's
  // own account with the system's reason (no space, read-only, permission, I/O error); for a skills
  // failure or a refused source input, the agent, the path or the check.
  std::optional<std::string> detail;
  // What mends the failure when a command does ("Run `orvane skills recover` ..."); absent
  // when retrying or changing the request is all there is to do.
  std::optional<std::string> hint;
  std::optional<std::string> field;
  // The check that refused an extension package ("package_unsafe_entry", ...); its member or
  // manifest key is `field`.
  std::optional<std::string> detail_code;
  bool retryable = false;
  std::optional<std::string> operation_id;
  std::optional<sources::BatchProgress> progress;
  std::optional<sources::DiscoveryConflict> conflict;
  std::vector<std::string> blocked_agent_ids;
  // What was protected before local state was overwritten (a backup import's or a cloud flow's).
  std::optional<sync_contracts::SnapshotImportProtectionReceipt> protection;
  // How far a history restore that failed partway came.
  std::optional<sync_contracts::SnapshotHistoryRestoreProgress> history_restore;
  // What a recovery that left rows unsettled did, and what it left.
  std::optional<ManagedStateRecovery> recovery;
  std::uint8_t exit_status = 1;
  // The code the failure began with where that is not `code` ("enoent" under "source_io"), for
  // diagnosis; like the exit status, in no wire form.
  std::string cause;
};

}  // namespace orvane::bootstrap
