#pragma once
// The account as both programs reach it: where the account, website and sync services are (the
// build's defaults, the environment, or a configuration the runtime is opened with), the native
// account feature over the keychain and HTTPS, the two kinds of sign-in, the background sync's
// event sink, and the three sync queries the command line answers without opening a runtime.
//
// Failures of the account operations are `AccountError` values; the sync queries answer a
// `RuntimeError` whose code is the account or sync code. Access tokens never leave the account
// feature's self-wiping buffers.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/account-contracts/account_browser.hpp"
#include "orvane/account-contracts/account_environment.hpp"
#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/account/account_login.hpp"
#include "orvane/bootstrap/product.hpp"
#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/bootstrap/task_gate.hpp"
#include "orvane/host-services/account_callback.hpp"
#include "orvane/host-services/account_keychain.hpp"
#include "orvane/host-services/git_stall_time.hpp"
#include "orvane/host-services/git_transfer_progress.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/remote/history.hpp"
#include "orvane/sync-contracts/synchronization.hpp"
#include "orvane/sync-contracts/synchronization/activity.hpp"

// Only named here: held by handle.
namespace orvane::account {
class AccountFeature;
}  // namespace orvane::account
namespace orvane::host_services {
class HttpAccountTransport;
}  // namespace orvane::host_services

namespace orvane::bootstrap {

using account_contracts::AccountError;

// Where the account service, its website and the sync service are, and an optional extra
// certificate authority to trust (PEM).
struct AccountServiceConfiguration {
  std::string service_origin;
  std::string website_origin;
  std::string sync_origin;
  std::optional<std::filesystem::path> trust_certificate;

  // The build's defaults with ORVANE_ACCOUNT_SERVICE_ORIGIN, ORVANE_ACCOUNT_WEBSITE_ORIGIN,
  // ORVANE_ACCOUNT_SYNC_ORIGIN and ORVANE_ACCOUNT_TRUST_CERTIFICATE applied; an origin that is not
  // UTF-8 is "account_invalid_response". Origins are checked by the clients that use them.
  static std::expected<AccountServiceConfiguration, AccountError> from_environment(
      const EnvironmentLookup& environment = process_environment());
  // {"serviceOrigin","websiteOrigin","syncOrigin","trustCertificate"?}; any other key, a missing
  // origin or a value of the wrong type is "account_invalid_response".
  static std::expected<AccountServiceConfiguration, AccountError> from_json(std::string_view document);

  // The certificate file's bytes (at most 1 MiB); nothing without a path. A file that cannot be
  // read or is larger is "account_invalid_response".
  std::expected<std::optional<std::string>, AccountError> certificate() const;

  friend bool operator==(const AccountServiceConfiguration&, const AccountServiceConfiguration&) = default;
};

inline constexpr std::size_t max_trust_certificate_bytes = 1'048'576;
inline constexpr std::string_view account_platform = "linux";

// The facts a login sends: the given device name, else "<product> (linux)"; the platform; the
// language as given.
std::expected<account_contracts::AccountLoginMetadata, AccountError> account_login_metadata(
    std::optional<std::string> device_name, std::string language);

// The HTTPS transport for the configuration's service and website origins, trusting its extra
// certificate too.
std::expected<std::shared_ptr<host_services::HttpAccountTransport>, AccountError> native_account_transport(
    const AccountServiceConfiguration& configuration);
// The account feature of the data directory: its vault in `keychain` for the transport's
// service origin, the transport, the system clock.
std::expected<std::shared_ptr<account::AccountFeature>, AccountError> native_account(
    const std::filesystem::path& data_directory, std::shared_ptr<host_services::HttpAccountTransport> transport,
    std::shared_ptr<host_services::AccountKeychain> keychain,
    std::shared_ptr<account_contracts::AccountEnvironment> environment);

// What a runtime is opened with for the account; the defaults are the programs' own.
struct RuntimeAccountOptions {
  // Held for the runtime's life in place of the environment's configuration.
  std::optional<AccountServiceConfiguration> configuration;
  // The Secret Service when absent.
  std::shared_ptr<host_services::AccountKeychain> keychain;
  // The system browser when absent.
  std::shared_ptr<account_contracts::AccountBrowserOpener> browser;
  // The system clock and randomness when absent.
  std::shared_ptr<account_contracts::AccountEnvironment> environment;
  // How long one second of the background sync's waits lasts.
  std::chrono::milliseconds background_second{1000};
  // How long a git transfer with the sync service may move no bytes before it is stopped as a
  // retryable failure.
  std::chrono::seconds git_stall_time = host_services::default_git_stall_time;
  // Hears the counted steps of every git transfer with the sync service (foreground and
  // background passes), on the thread that syncs.
  host_services::GitTransferObserver git_progress;
};

// A browser sign-in in progress. It holds a lease of the call gate (shutdown cancels the login
// and waits for it) until `finish` consumes it.
class RuntimeBrowserLogin {
public:
  RuntimeBrowserLogin(account::AccountLoginOperation operation,
                      std::unique_ptr<host_services::LoopbackAccountCallback> callback,
                      std::shared_ptr<account_contracts::AccountBrowserOpener> browser, TaskLease lease,
                      account_contracts::AccountLoginCancellation cancellation);
  RuntimeBrowserLogin(RuntimeBrowserLogin&&) noexcept = default;
  RuntimeBrowserLogin& operator=(RuntimeBrowserLogin&&) noexcept = default;

  const account_contracts::AccountLoginPrompt& prompt() const { return operation_->prompt(); }
  const account_contracts::AccountLoginCancellation& cancellation() const { return cancellation_; }
  std::expected<void, AccountError> open_browser();
  // Waits for the browser's return and exchanges its code; releases everything whatever happens.
  std::expected<account_contracts::AccountSnapshot, AccountError> finish() &&;

private:
  std::optional<account::AccountLoginOperation> operation_;
  std::unique_ptr<host_services::LoopbackAccountCallback> callback_;
  std::shared_ptr<account_contracts::AccountBrowserOpener> browser_;
  std::optional<TaskLease> lease_;
  account_contracts::AccountLoginCancellation cancellation_;
};

// A sign-in by a code the user types on another device. Holds its call-gate lease while pending.
class RuntimeUserCodeLogin {
public:
  RuntimeUserCodeLogin(account::AccountLoginOperation operation,
                       std::shared_ptr<account_contracts::AccountEnvironment> clock, TaskLease lease,
                       account_contracts::AccountLoginCancellation cancellation);
  RuntimeUserCodeLogin(RuntimeUserCodeLogin&&) noexcept = default;
  RuntimeUserCodeLogin& operator=(RuntimeUserCodeLogin&&) noexcept = default;

  const account_contracts::AccountLoginPrompt& prompt() const { return operation_.prompt(); }
  const account_contracts::AccountLoginCancellation& cancellation() const { return cancellation_; }
  // Seconds the service is left alone between two exchanges; grows by 5 after each slow-down.
  std::uint64_t poll_interval() const { return interval_; }

  // One step, never waiting: asks the service only once the poll interval has passed since the
  // last exchange, else answers "account_authorization_pending".
  std::expected<account_contracts::AccountSnapshot, AccountError> poll();

private:
  account::AccountLoginOperation operation_;
  std::shared_ptr<account_contracts::AccountEnvironment> clock_;
  TaskLease lease_;
  account_contracts::AccountLoginCancellation cancellation_;
  std::uint64_t interval_ = 0;
};

// Hears how each background pass ended; called on the "account-sync" thread only.
class AccountSyncEventSink {
public:
  virtual ~AccountSyncEventSink() = default;
  // Re-applies what the synchronised state changes in the program's own presentation; called
  // after a "confirmed" pass. False when that failed.
  virtual bool apply_presentation() = 0;
  // The pass's report, or nothing when it failed.
  virtual void publish(const sync_contracts::SnapshotSyncOwner& owner,
                       const std::optional<sync_contracts::SnapshotSyncReport>& report) = 0;
};

// The background sync's next wait in seconds after a pass: 60 after a success, twice the previous
// wait (at least 60, at most 900) after a retryable failure, 300 after any other.
std::uint64_t next_background_sync_wait(std::uint64_t previous, const std::expected<void, RuntimeError>& pass);
std::uint64_t next_background_sync_wait(std::uint64_t previous, bool succeeded, bool retryable);

// What a cloud restore, a conflict resolution or a history restore did: the local import, the
// cloud version that is now this device's baseline, the protection taken before, and the
// sources that could not be set up here.
struct SnapshotSyncReviewReceipt {
  sync_contracts::SnapshotImportReceipt imported;
  sync_contracts::SnapshotAcceptance accepted;
  sync_contracts::SnapshotImportProtectionReceipt protection;
  std::vector<sync_contracts::SourceRestoreProblem> source_problems;

  friend bool operator==(const SnapshotSyncReviewReceipt&, const SnapshotSyncReviewReceipt&) = default;
};
// {"imported","accepted","protection","sourceProblems"}.
nlohmann::ordered_json to_json(const SnapshotSyncReviewReceipt& receipt);

// --- the command line's sync queries, answered without a runtime ------------------------------
struct AccountQueryOptions {
  EnvironmentLookup environment = process_environment();
  std::shared_ptr<host_services::AccountKeychain> keychain;  // the Secret Service when absent
};

// This device's last synchronisation for the signed-in account; nothing when the data directory
// does not exist, nobody is signed in, or the account changed while it was read. No network.
std::expected<std::optional<sync_contracts::SnapshotSyncActivity>, RuntimeError> query_account_sync_status(
    const std::filesystem::path& data_directory, const AccountQueryOptions& options = {});
// One page of the account's retained versions ("" for the first).
std::expected<sync_contracts::SnapshotHistoryPage, RuntimeError> query_account_history(
    const std::filesystem::path& data_directory, std::string_view cursor, const AccountQueryOptions& options = {});
// One retained version, by its full revision.
std::expected<sync_contracts::SnapshotHistoryLookup, RuntimeError> query_account_history_version(
    const std::filesystem::path& data_directory, std::string_view revision, const AccountQueryOptions& options = {});

// A failure of account synchronisation as the runtime reports it: the account or sync code, with
// "Account synchronization could not be completed." kept as its detail.
RuntimeError account_sync_failure(std::string_view code);
inline constexpr std::string_view account_sync_failure_detail = "Account synchronization could not be completed.";

// The failure of a step on account synchronisation's way, of which only the code reaches the
// user: any coded failure converts to it, and it becomes `account_sync_failure` of that code.
struct AccountSyncFailure {
  std::string code;

  explicit AccountSyncFailure(std::string_view failure_code) : code(failure_code) {}
  template <class E>
    requires requires(const E& failure) {
      { failure.code() } -> std::convertible_to<std::string_view>;
    }
  AccountSyncFailure(const E& failure)  // NOLINT: implicit, a step's failure passes on as its code
      : code(std::string_view(failure.code())) {}

  operator RuntimeError() const { return account_sync_failure(code); }  // NOLINT: implicit on purpose
};

}  // namespace orvane::bootstrap
