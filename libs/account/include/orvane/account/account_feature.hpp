#pragma once
// The account service of one process. Apart from the running login (in its `LoginControls`) it
// keeps nothing in memory: the signed-in state lives in the credential vault, whose exclusive lease
// orders every change across the desktop and the command-line program. Taking the lease never
// waits; while another holder has it, a leased operation answers "account_busy". `snapshot` and
// `view` take no lease. Operations are synchronous and meant for worker threads; the feature may be
// shared by all of them, and copies share the same ports and controls.
//
// The vault marks two conditions that only a new login (or a logout) clears: "exchange pending"
// (a one-time credential was sent and the answer was lost, shown as "account_exchange_interrupted")
// and "reauthentication required" (the service rejected the session, shown as
// "account_login_required").
//
// Cloud sync reaches the account through `access_identity` and `require_sync` before an operation
// and `guard_access` around each step.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_access_authority.hpp"
#include "orvane/account-contracts/account_browser.hpp"
#include "orvane/account-contracts/account_credential_store.hpp"
#include "orvane/account-contracts/account_environment.hpp"
#include "orvane/account-contracts/account_transport.hpp"
#include "orvane/account/account_login.hpp"
#include "orvane/account/login_controls.hpp"

namespace orvane::account {

// What a browser login adds to the start request, and keeps for its exchange.
struct BrowserLoginData {
  std::string redirect_uri;
  account_contracts::AccountSecret state;
  account_contracts::AccountSecret code_verifier;
  // Unpadded base64url of the SHA-256 of the verifier's text.
  account_contracts::AccountSecret code_challenge;
};

class AccountFeature final : public account_contracts::AccountAccessAuthority {
public:
  AccountFeature(std::shared_ptr<account_contracts::AccountCredentialStore> credentials,
                 std::shared_ptr<account_contracts::AccountTransport> transport,
                 std::shared_ptr<account_contracts::AccountEnvironment> environment);

  const std::shared_ptr<LoginControls>& login_controls() const { return controls_; }

  // The account state read from the vault without the lease: signed out, signed in (with the
  // profile last fetched), or login required with the reason.
  std::expected<account_contracts::AccountSnapshot, account_contracts::AccountError> snapshot() const;
  // The snapshot with the running login's status.
  std::expected<account_contracts::AccountView, account_contracts::AccountError> view() const;
  // Flags the running login; false when none runs.
  std::expected<bool, account_contracts::AccountError> cancel_login();
  // Opens the waiting login's page again; "account_invalid_login_request" without a waiting,
  // uncancelled login, "account_authorization_expired" after its prompt expired.
  std::expected<void, account_contracts::AccountError> reopen_login(account_contracts::AccountBrowserOpener& opener);

  // The identity to call the service with, rotating the tokens first when the access token has
  // 30 seconds or less left. Holds the lease throughout, the refresh request included.
  std::expected<account_contracts::AccountAccess, account_contracts::AccountError> access_identity();
  // Fetches the profile and stores it with the session; "account_busy" when the session was
  // rotated meanwhile. Returns the new snapshot.
  std::expected<account_contracts::AccountSnapshot, account_contracts::AccountError> recheck();
  // Removes the session (the installation key stays) and revokes it at the service; a failed
  // revocation is reported as `server_problem`, not as a failure.
  std::expected<account_contracts::AccountLogoutResult, account_contracts::AccountError> logout();
  // Marks the session for reauthentication when `access_token` is still the stored one.
  std::expected<void, account_contracts::AccountError> reject_session(const account_contracts::AccountSecret& access_token);
  // Asks the vault to regain access to the keychain (which may ask the user).
  std::expected<void, account_contracts::AccountError> recover_credentials();
  // Replaces a vault that cannot be read ("account_credentials_invalid") with a fresh installation
  // key; "account_invalid_login_request" when the vault is readable or absent.
  std::expected<void, account_contracts::AccountError> reset_invalid_credentials();

  // Starts a browser login that redirects to `redirect_uri` (a loopback address).
  std::expected<AccountLoginOperation, account_contracts::AccountError> begin_browser_login(
      const account_contracts::AccountLoginMetadata& metadata, std::string_view redirect_uri,
      account_contracts::AccountLoginCancellation cancellation);
  // Starts a login: a browser login with `browser`, a user-code login without. "account_busy" while
  // another login runs in this process or the vault's lease is held elsewhere.
  std::expected<AccountLoginOperation, account_contracts::AccountError> begin_login(
      const account_contracts::AccountLoginMetadata& metadata, std::optional<BrowserLoginData> browser,
      account_contracts::AccountLoginCancellation cancellation);
  // The vault content under `lease`; a vault with a new installation key when none exists yet.
  static std::expected<account_contracts::AccountCredentials, account_contracts::AccountError> initialized_credentials(
      account_contracts::AccountCredentialLease& lease, account_contracts::AccountEnvironment& environment);

  // Asks the service to qualify this device for cloud sync and records the answer (or the failure's
  // code) in the stored profile; returns the service's answer.
  std::expected<account_contracts::SyncAccess, account_contracts::AccountError> acquire_sync();
  // `acquire_sync`, with a refusal as its error: "active_membership_required",
  // "membership_device_limit" or "device_sync_required".
  std::expected<void, account_contracts::AccountError> require_sync();
  // Holds the vault's lease for one sync step when `access` is the stored, still valid session's.
  std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, account_contracts::AccountError> guard_access(
      const account_contracts::AccountAccess& access) override;

private:
  std::shared_ptr<account_contracts::AccountCredentialStore> credentials_;
  std::shared_ptr<account_contracts::AccountTransport> transport_;
  std::shared_ptr<account_contracts::AccountEnvironment> environment_;
  std::shared_ptr<LoginControls> controls_;
};

}  // namespace orvane::account
