// The three sync queries of the command line that need no runtime: they build only the account
// pieces they use over the data directory, never open the state database and never read the
// home directory.
#include <system_error>
#include <utility>

#include "orvane/account/account_feature.hpp"
#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/host-services/account_transport.hpp"
#include "orvane/host-services/snapshot_activity_store.hpp"
#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/membership-sync/account_sync_activity.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"

namespace orvane::bootstrap {
namespace account_queries {

using AccountKind = AccountError::Kind;

// Whether the data directory exists; a test that fails is its own answer.
std::expected<bool, std::error_code> directory_exists(const std::filesystem::path& directory) {
  // Using the error code form avoids exceptions. A missing path may set an error too, so that one
  // code is let through and answered as false by the file type. Anything found at the path counts
  // as existing, even a plain file.
  std::error_code error;
  const auto status = std::filesystem::status(directory, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error);
  return status.type() != std::filesystem::file_type::not_found;
}

// Keeps the configuration beside the feature because callers still need its origins and
// certificate after the account is opened.
struct QueryAccount {
  AccountServiceConfiguration configuration;
  std::shared_ptr<account::AccountFeature> feature;

  // Of its failure only the code reaches the user.
  std::expected<account_contracts::AccountSnapshot, AccountSyncFailure> snapshot() const { return feature->snapshot(); }
};

// Each step needs the one before: the environment gives the configuration, which gives the
// transport, which the account feature takes over. The first failure ends the chain.
std::expected<QueryAccount, AccountSyncFailure> open_account(const std::filesystem::path& data_directory,
                                                             const AccountQueryOptions& options) {
  ORVANE_TRY(configuration, AccountServiceConfiguration::from_environment(options.environment));
  ORVANE_TRY(transport, native_account_transport(*configuration));
  ORVANE_TRY(feature, native_account(data_directory, std::move(*transport), options.keychain,
                                     std::make_shared<host_services::NativeAccountEnvironment>()));
  return QueryAccount{std::move(*configuration), std::move(*feature)};
}

// The request, answered only while the identity that made it is still the stored session.
template <typename Request>
auto ask_service(const std::filesystem::path& data_directory, const AccountQueryOptions& options, Request request)
    -> std::expected<typename std::invoke_result_t<Request, host_services::HttpSnapshotRepositoryControl&,
                                                   const account_contracts::AccountAccess&>::value_type,
                     AccountSyncFailure> {
  // Checked before any account piece is built. A missing directory means nobody has logged in,
  // while a failed check says only that the credentials cannot be reached.
  auto exists = directory_exists(data_directory);
  if (!exists) return std::unexpected(AccountError(AccountKind::CredentialsUnavailable));
  if (!*exists) return std::unexpected(AccountError(AccountKind::LoginRequired));
  ORVANE_TRY(account, open_account(data_directory, options));
  ORVANE_TRY(access, account->feature->access_identity());
  ORVANE_TRY(certificate, account->configuration.certificate());
  // The certificate is optional, and a view of it is passed on; the text itself stays in
  // `certificate`, which lives until the request is done.
  ORVANE_TRY(control, host_services::HttpSnapshotRepositoryControl::create(
                          account->configuration.service_origin, account->configuration.sync_origin,
                          *certificate ? std::optional<std::string_view>(**certificate) : std::nullopt));
  // Deliberately not unwrapped here: the identity is checked again even after a failed request, so
  // a changed session is reported in preference to the request's own error.
  auto answer = request(**control, *access);
  ORVANE_TRY_VOID(account->feature->guard_access(*access));
  return answer;
}

}  // namespace account_queries

// Reads the recorded activity from the data directory instead of asking the service. An empty
// result is a normal answer and covers a missing directory, nobody signed in, and an account that
// changed during the query; errors are kept for steps that failed.
std::expected<std::optional<sync_contracts::SnapshotSyncActivity>, RuntimeError> query_account_sync_status(
    const std::filesystem::path& data_directory, const AccountQueryOptions& options) {
  using Activity = std::optional<sync_contracts::SnapshotSyncActivity>;
  auto exists = account_queries::directory_exists(data_directory);
  if (!exists)
    return std::unexpected(
        RuntimeError::public_code("snapshot_sync_status_unavailable", "snapshot_baseline_storage_unavailable"));
  // Unlike the history queries, which answer a missing directory with a login error, this one has
  // simply nothing to report.
  if (!*exists) return Activity();
  ORVANE_TRY(account, account_queries::open_account(data_directory, options));
  ORVANE_TRY(first, account->snapshot());
  const auto* signed_in = std::get_if<account_contracts::AccountSnapshot::SignedIn>(&first->state);
  if (signed_in == nullptr) return Activity();
  // Activity is looked up by account, device and service origin together, so a record made under
  // another origin or device belongs to a different owner.
  const sync_contracts::SnapshotSyncOwner owner{signed_in->account_id, signed_in->device_id,
                                                account->configuration.service_origin};
  membership_sync::AccountSyncActivity activity(
      std::make_shared<host_services::FileSnapshotSyncActivityStore>(data_directory));
  auto record = activity.read(owner);
  // The outer code is fixed, and the store's own code goes along as the second value.
  if (!record)
    return std::unexpected(RuntimeError::public_code("snapshot_sync_status_unavailable", std::string(record.error().code())));
  // The record was read for the first snapshot's owner. If account A was signed in then and B is
  // now, the snapshots differ and the answer is empty, so A's activity is not shown to B.
  ORVANE_TRY(second, account->snapshot());
  if (*second != *first) return Activity();
  return std::move(*record);
}

std::expected<sync_contracts::SnapshotHistoryPage, RuntimeError> query_account_history(
    const std::filesystem::path& data_directory, std::string_view cursor, const AccountQueryOptions& options) {
  // Refused before the data directory or the account is touched, so a malformed cursor gives the
  // same failure whether or not anyone is signed in.
  if (!sync_contracts::valid_history_cursor(cursor))
    return std::unexpected(account_sync_failure("snapshot_history_invalid_request"));
  // Capturing by reference is fine because `ask_service` runs the request before it returns, while
  // the cursor is still valid.
  return account_queries::ask_service(
      data_directory, options,
      [&](host_services::HttpSnapshotRepositoryControl& control, const account_contracts::AccountAccess& access) {
        return control.history(access.account_id, access.access_token, cursor);
      });
}

std::expected<sync_contracts::SnapshotHistoryLookup, RuntimeError> query_account_history_version(
    const std::filesystem::path& data_directory, std::string_view revision, const AccountQueryOptions& options) {
  // Parsing comes first for the same reason as the cursor check, and a revision that does not
  // parse gets the same failure code. The request then uses the parsed value, not the caller's
  // text.
  auto parsed = sync_contracts::SnapshotGitRevision::parse(revision);
  if (!parsed) return std::unexpected(account_sync_failure("snapshot_history_invalid_request"));
  return account_queries::ask_service(
      data_directory, options,
      [&](host_services::HttpSnapshotRepositoryControl& control, const account_contracts::AccountAccess& access) {
        return control.history_version(access.account_id, access.access_token, *parsed);
      });
}

}  // namespace orvane::bootstrap
