#pragma once
// Cross-process control of source operations. The desktop program and the command-line program
// may run source operations at the same time over one data directory; every process can see
// which operation runs, ask it to cancel, and is kept from working on a provider that another
// operation holds. Nothing another process needs lives in memory: each operation key (the
// provider id when discovery starts the operation) has three files in the data directory,
//   "refresh.<key>.state"   the operation's `RefreshStatus`, or empty; locked only while it is
//                           read or rewritten (in place, not flushed to disk);
//   "refresh.<key>.active"  empty; locked by the running operation for its whole life;
//   "provider.<key>.lock"   empty; locked while an operation works on the provider,
// guarded by advisory exclusive whole-file locks that the system releases when the holder dies,
// which is how an interrupted operation is recognised. Files are never deleted; a new operation
// on a key overwrites the previous status. Locks are taken in the order provider lock, state
// file, active file, and no lock is waited for while a state file's lock is held.
//
// A cancellation request writes "cancelRequested" into the operation's state file; the running
// operation's monitor thread reads it every poll interval and sets the operation's cancellation
// token, which providers poll.
//
// `RefreshCancellation` is a cheap value; copies act on the same files. Every member may be
// called from any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/unique_fd.hpp"
#include "control_files.hpp"
#include "refresh_status.hpp"
#include "orvane/discovery/source_provider_operation_guard.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::bootstrap {

inline constexpr std::chrono::milliseconds default_monitor_interval{20};

// The failure texts of cancelling.
inline constexpr std::string_view operation_not_found = "source operation was not found";
inline constexpr std::string_view multiple_operations_active = "multiple source operations are active";
inline constexpr std::string_view operation_no_longer_active = "source operation is no longer active";
inline constexpr std::string_view operation_committing = "source operation is committing; cancellation is unavailable";
// The failure texts of the commit gate.
inline constexpr std::string_view operation_state_unavailable = "source operation state is unavailable";
inline constexpr std::string_view operation_state_changed = "source operation state changed";

// An open provider lock file whose exclusive lock is held; destroying it releases the lock.
class ProviderOperationLock final : public discovery::SourceProviderOperationGuard {
public:
  explicit ProviderOperationLock(base::UniqueFd file) : file_(std::move(file)) {}
  ProviderOperationLock(ProviderOperationLock&&) noexcept = default;
  ProviderOperationLock& operator=(ProviderOperationLock&&) noexcept = default;
  ~ProviderOperationLock() override;

private:
  base::UniqueFd file_;
};

// One listed state file.
struct KeyedRefreshStatus {
  std::string key;
  RefreshStatus status;
  friend bool operator==(const KeyedRefreshStatus&, const KeyedRefreshStatus&) = default;
};

class CancellationMonitor;

// Also the provider registry's coordinator: its guards are the provider lock files.
class RefreshCancellation final : public sources::SourceOperationControl,
                                  public discovery::SourceProviderOperationCoordinator {
public:
  // `monitor_interval`: how often a running operation's monitor reads its state file.
  explicit RefreshCancellation(std::filesystem::path data_directory,
                               std::chrono::milliseconds monitor_interval = default_monitor_interval);

  const std::filesystem::path& data_directory() const { return data_directory_; }

  // Starts the control of one operation under `key`: takes the provider lock when asked (without
  // waiting), writes a "running" status with `target` as its one target (the given id or a new
  // UUID v7), holds the active lock and starts the monitor thread. A key or provider that another
  // operation holds fails with the message "source_busy:" followed by that operation's id, or
  // "unknown". The token is never cleared: a token that is already cancelled (shutdown came
  // first) stops the operation at its first check. Failures are I/O errors ("io_error").
  std::expected<std::unique_ptr<CancellationMonitor>, control_files::ControlFailure> monitor(
      const source_contracts::SourceCancellationToken& token, std::string_view key, std::string_view target,
      std::optional<std::string_view> operation_id, bool take_provider_lock) const;

  // `monitor` with the request's provider id as key and its display text as target; an empty
  // operation id asks for a new one. Errors go through `source_operation_control_error`.
  std::expected<std::unique_ptr<sources::SourceOperationSession>, source_contracts::SourceProviderError> begin(
      const sources::SourceOperationControlRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override;

  // With an id: that operation. Without: the newest (greatest id).
  std::expected<std::optional<sources::SourceOperationControlStatus>, source_contracts::SourceProviderError> status(
      std::optional<std::string_view> operation_id) override;

  // Marks a running, still cancellable operation as cancel-requested and returns its status.
  // Without an id the one running operation is meant. Fails (code "state_failed", retryable) with
  // `operation_not_found`, `multiple_operations_active`, `operation_no_longer_active` or
  // `operation_committing`; asking again after a successful request returns the status unchanged.
  std::expected<sources::SourceOperationControlStatus, source_contracts::SourceProviderError> request_cancel(
      std::optional<std::string_view> operation_id) override;

  // Waits for the provider's exclusive operation lock. Fails with "source_io",
  // "provider <id> operation lock failed: <reason>", retryable.
  std::expected<std::unique_ptr<discovery::SourceProviderOperationGuard>, source_contracts::SourceProviderError> acquire(
      const source_contracts::SourceProviderId& provider) override;

  // Every state file of the data directory, in directory order, empty ones left out. A status
  // still "running" whose active lock nobody holds, and a state file that cannot be read, are
  // listed as "failed" with "refresh_interrupted" among their failures (the files are left as
  // they are). A missing data directory lists nothing; only a failure to list it is an error.
  std::expected<std::vector<KeyedRefreshStatus>, control_files::ControlFailure> statuses() const;

  // As listed: with an id the first status with that id; without, the newest (greatest id).
  std::expected<std::optional<RefreshStatus>, control_files::ControlFailure> refresh_status(
      std::optional<std::string_view> operation_id) const;

private:
  std::filesystem::path data_directory_;
  std::chrono::milliseconds monitor_interval_;
};

}  // namespace orvane::bootstrap
