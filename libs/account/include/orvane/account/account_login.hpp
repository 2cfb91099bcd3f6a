#pragma once
// One started device login. It holds the vault's lease for its whole life (so no other account
// operation of either program changes the vault meanwhile), its registration in the login controls,
// the vault content read at the start and the proof its exchange must present.
//
// A browser login is finished with `finish_browser`, which waits for the loopback redirect and
// exchanges its code; a user-code login is finished by the command line, which calls `exchange`
// with the device code until the service decides. Dropping the operation releases the lease and
// the registration (the status returns to idle). Every operation answers "account_login_cancelled"
// once the login's cancel flag is set, "account_login_required" once an exchange reached a final
// outcome, and "account_authorization_expired" from the deadline on. Not shared between threads;
// the user interface reaches a running login only through the login controls.

#include <cstdint>
#include <expected>
#include <memory>

#include "orvane/account-contracts/account_browser.hpp"
#include "orvane/account-contracts/account_credential_store.hpp"
#include "orvane/account-contracts/account_environment.hpp"
#include "orvane/account-contracts/account_transport.hpp"
#include "orvane/account/login_controls.hpp"
#include "orvane/account/login_validation.hpp"

namespace orvane::account {

class AccountLoginOperation {
public:
  AccountLoginOperation(AccountLoginOperation&&) noexcept = default;
  AccountLoginOperation& operator=(AccountLoginOperation&&) noexcept = default;

  const account_contracts::AccountLoginPrompt& prompt() const { return prompt_; }
  const Proof& proof() const { return proof_; }
  // Monotonic milliseconds before which a user-code poll should not exchange, and at which the
  // authorization expires.
  std::uint64_t next_poll_at() const { return next_poll_at_; }
  void set_next_poll_at(std::uint64_t millis) { next_poll_at_ = millis; }
  std::uint64_t deadline() const { return deadline_; }
  bool finished() const { return finished_; }

  // Opens the authorization page and records the outcome in the login controls. A browser that
  // cannot be opened does not end the login: its error is shown in the status and returned.
  std::expected<void, account_contracts::AccountError> open_browser(account_contracts::AccountBrowserOpener& opener);

  // Waits on `callback` (which must own the redirect address this login sent) for the redirect
  // until the deadline or a cancel, then exchanges its code. Consumes the operation.
  std::expected<account_contracts::AccountSnapshot, account_contracts::AccountError> finish_browser(
      account_contracts::AccountBrowserCallback& callback) &&;

  // Exchanges a code for tokens. The vault is marked "exchange pending" before the request and the
  // mark is cleared only once the outcome is known: a refusal (denied, expired, rate limited,
  // rejected) clears it and keeps the stored session; "pending" and "slow down" of a user-code
  // login clear it and may be tried again; any other failure leaves it set (tokens may have been
  // issued and lost). Success stores the new session without a profile and answers `signed_in`.
  std::expected<account_contracts::AccountSnapshot, account_contracts::AccountError> exchange(
      const account_contracts::AccountExchangeRequest& request);

private:
  friend class AccountFeature;
  AccountLoginOperation(account_contracts::AccountCredentials credentials, account_contracts::AccountLoginPrompt prompt,
                        Proof proof, std::unique_ptr<account_contracts::AccountCredentialLease> lease,
                        std::shared_ptr<account_contracts::AccountTransport> transport,
                        std::shared_ptr<account_contracts::AccountEnvironment> environment,
                        account_contracts::AccountLoginCancellation cancellation, LoginRegistration registration,
                        std::uint64_t next_poll_at, std::uint64_t deadline);

  // The checks every operation starts with.
  std::expected<void, account_contracts::AccountError> still_open();
  std::expected<void, account_contracts::AccountError> write_marker(bool exchange_pending);

  account_contracts::AccountCredentials credentials_;
  account_contracts::AccountLoginPrompt prompt_;
  Proof proof_;
  std::unique_ptr<account_contracts::AccountCredentialLease> lease_;
  std::shared_ptr<account_contracts::AccountTransport> transport_;
  std::shared_ptr<account_contracts::AccountEnvironment> environment_;
  account_contracts::AccountLoginCancellation cancellation_;
  LoginRegistration registration_;
  std::uint64_t next_poll_at_ = 0;
  std::uint64_t deadline_ = 0;
  bool finished_ = false;
};

}  // namespace orvane::account
