#pragma once
// What the runtime keeps for the account and cloud sync: the sync activity, the background
// sync's shared state, the account feature built on first use (or the error of its build), and
// the pieces the feature is built from.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "orvane/account/account_feature.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/host-services/account_transport.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/membership-sync/account_sync_activity.hpp"
#include "orvane/sync-contracts/synchronization/activity.hpp"

namespace orvane::bootstrap {

// Shared by the runtime and its "account-sync" thread, which may outlive it.
struct BackgroundSyncState {
  // Stop flag and its wake-up; the flag is never cleared.
  std::mutex control_mutex;
  std::condition_variable wake;
  bool stopped = false;

  // The owner whose latest attempt could not be written to the activity store.
  std::mutex unrecorded_mutex;
  std::optional<sync_contracts::SnapshotSyncOwner> unrecorded_owner;

  std::atomic<bool> started{false};
  std::atomic<bool> worker_unavailable{false};

  // How long one second of the waits lasts (shortened by tests).
  std::chrono::milliseconds second{1000};

  void stop();
  // True when a pass should run after waiting `seconds`, false once stopped.
  bool wait(std::uint64_t seconds);
};

struct AccountRuntimeState {
  AccountRuntimeState(const std::filesystem::path& data_directory, const RuntimeAccountOptions& options,
                      const host_services::HostProcess& process);

  membership_sync::AccountSyncActivity activity;
  std::shared_ptr<BackgroundSyncState> background;

  std::optional<AccountServiceConfiguration> configuration;
  std::shared_ptr<host_services::AccountKeychain> keychain;
  std::shared_ptr<account_contracts::AccountBrowserOpener> browser;
  std::shared_ptr<account_contracts::AccountEnvironment> clock;
  std::chrono::seconds git_stall_time;
  host_services::GitTransferObserver git_progress;

  std::once_flag built;
  std::optional<std::expected<std::shared_ptr<account::AccountFeature>, account_contracts::AccountError>> feature;
};

// The runtime's account feature, built on first use; a failed build is kept and answered from
// then on.
std::expected<std::shared_ptr<account::AccountFeature>, account_contracts::AccountError> built_account_feature(
    AccountRuntimeState& account, const std::filesystem::path& data_dir);
// The configuration the runtime was opened with, else the environment's.
std::expected<AccountServiceConfiguration, account_contracts::AccountError> resolved_account_configuration(
    const AccountRuntimeState& account);

}  // namespace orvane::bootstrap
