/*
 * Takes a login from the first service request to a saved session. begin_browser_login prepares
 * the redirect, state and verifier; begin_login claims the single login slot, takes the credential
 * lease, asks the service for an authorization and publishes the prompt. The returned
 * AccountLoginOperation owns slot and lease until it is destroyed, so both outlast the user's time
 * in the browser. exchange must run before the deadline; it writes a pending mark to the vault
 * ahead of the request and clears it once the outcome is known.
 */
#include <utility>

#include "orvane/account/account_feature.hpp"
#include "orvane/account/account_login.hpp"
#include "session.hpp"
#include "orvane/base/secret_buffer.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"

namespace orvane::account {

using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using account_contracts::AccountLoginMode;
using account_contracts::AccountSecret;
using account_contracts::AccountSnapshot;
using Kind = AccountError::Kind;

namespace {

constexpr std::uint64_t millis_per_second = 1000;

// The flag is only polled, so a cancellation raised during a blocking call shows at the next
// check.
std::expected<void, AccountError> not_cancelled(const account_contracts::AccountLoginCancellation& cancellation) {
  if (cancellation.is_cancelled()) return std::unexpected(Kind::LoginCancelled);
  return {};
}

// Hashes the verifier's exposed text as in PKCE: the service receives the challenge at the start
// and can match it against the verifier sent with the code. The plain digest is wiped so that only
// the returned secret still carries the value.
AccountSecret code_challenge(const AccountSecret& verifier) {
  base::Sha256Digest digest = base::sha256(verifier.expose());
  AccountSecret challenge = AccountSecret::encode(digest);
  base::secure_zero(digest.data(), digest.size());
  return challenge;
}

}  // namespace

std::expected<AccountLoginOperation, AccountError> AccountFeature::begin_browser_login(
    const account_contracts::AccountLoginMetadata& metadata, std::string_view redirect_uri,
    account_contracts::AccountLoginCancellation cancellation) {
  if (!validation::loopback(redirect_uri)) return std::unexpected(Kind::InvalidLoginRequest);
  ORVANE_TRY(state, environment_->random_secret());
  ORVANE_TRY(verifier, environment_->random_secret());
  // State and verifier come from two separate random draws, because the state travels through the
  // browser while the verifier must stay here until the exchange.
  BrowserLoginData browser{std::string(redirect_uri), std::move(*state), std::move(*verifier), {}};
  // Read the verifier from `browser`: the local one has been moved from.
  browser.code_challenge = code_challenge(browser.code_verifier);
  return begin_login(metadata, std::move(browser), std::move(cancellation));
}

// An empty `browser` selects the user code mode. Registration and lease are locals until the final
// return, so each early error return gives both up through their destructors.
std::expected<AccountLoginOperation, AccountError> AccountFeature::begin_login(
    const account_contracts::AccountLoginMetadata& metadata, std::optional<BrowserLoginData> browser,
    account_contracts::AccountLoginCancellation cancellation) {
  ORVANE_TRY_VOID(validation::metadata(metadata));
  ORVANE_TRY_VOID(not_cancelled(cancellation));
  const AccountLoginMode mode = browser ? AccountLoginMode::Browser : AccountLoginMode::UserCode;
  // Registering comes before the lease, so a second login is turned away as Busy without waiting
  // for or touching the credentials.
  ORVANE_TRY(registration, controls_->register_login(mode, cancellation));
  ORVANE_TRY(lease, credentials_->begin());
  ORVANE_TRY(credentials, initialized_credentials(**lease, *environment_));
  ORVANE_TRY_VOID(not_cancelled(cancellation));

  account_contracts::AccountLoginRequest request;
  request.mode = mode;
  request.installation_key = credentials->installation_key;
  request.metadata = metadata;
  if (browser) {
    request.code_challenge = browser->code_challenge;
    request.redirect_uri = browser->redirect_uri;
    request.state = browser->state;
  }
  // Both clocks are read before the request, so time on the network shortens the local lifetime
  // instead of extending it: an answer with 600 seconds that took 2 seconds leaves 598. Wall time
  // serves the expiry shown in the prompt; monotonic time serves the deadline, which a clock
  // change must not move.
  const std::uint64_t now = environment_->now_seconds();
  const std::uint64_t now_millis = environment_->monotonic_millis();
  ORVANE_TRY(answer, transport_->start(request));
  ORVANE_TRY_VOID(not_cancelled(cancellation));
  ORVANE_TRY_VOID(validation::authorization(*answer, mode == AccountLoginMode::UserCode));

  const std::uint64_t lifetime_millis = session::saturating_multiply(answer->expires_in, millis_per_second);
  // The sums are tested by subtraction because an unsigned addition would wrap and yield an expiry
  // in the past.
  if (now > UINT64_MAX - answer->expires_in || now_millis > UINT64_MAX - lifetime_millis) {
    return std::unexpected(Kind::InvalidResponse);
  }
  const std::uint64_t expires_at = now + answer->expires_in;
  const std::uint64_t deadline = now_millis + lifetime_millis;

  std::optional<AccountSecret> state;
  std::optional<AccountSecret> verifier;
  std::optional<std::string> redirect_uri;
  if (browser) {
    state = browser->state;
    verifier = browser->code_verifier;
    redirect_uri = browser->redirect_uri;
  }
  // The proof is chosen by which values are present. It is built before the prompt is published,
  // so no prompt appears for an answer that cannot be completed.
  ORVANE_TRY(proof, Proof::from_authorization(state, verifier, redirect_uri, answer->device_code));

  account_contracts::AccountLoginPrompt prompt;
  prompt.mode = mode;
  prompt.authorization_uri = answer->authorization_uri;
  prompt.user_code = answer->user_code;
  prompt.expires_at = expires_at;
  prompt.poll_interval = answer->interval;
  ORVANE_TRY_VOID(registration->publish(prompt));

  // Unlike the deadline, the first poll counts from a fresh reading after the answer: an interval
  // of 5 read at 20000 ms gives 25000. The browser mode has interval 0, so its value is simply the
  // current time.
  const std::uint64_t next_poll_at = session::saturating_add(
      environment_->monotonic_millis(), session::saturating_multiply(answer->interval, millis_per_second));
  return AccountLoginOperation(std::move(*credentials), std::move(prompt), std::move(*proof), std::move(*lease),
                               transport_, environment_, std::move(cancellation), std::move(*registration),
                               next_poll_at, deadline);
}

// Returns the stored credentials as they are, whatever their flags, or creates a first set. The
// new installation key is written before it is used, so it stays the same for later attempts even
// if this login fails.
std::expected<AccountCredentials, AccountError> AccountFeature::initialized_credentials(
    account_contracts::AccountCredentialLease& lease, account_contracts::AccountEnvironment& environment) {
  ORVANE_TRY(stored, lease.read());
  if (*stored) return std::move(**stored);
  ORVANE_TRY(key, environment.random_secret());
  if (!key->is_valid()) return std::unexpected(Kind::CredentialsInvalid);
  AccountCredentials fresh;
  fresh.installation_key = std::move(*key);
  ORVANE_TRY_VOID(lease.write(fresh));
  return fresh;
}

AccountLoginOperation::AccountLoginOperation(AccountCredentials credentials, account_contracts::AccountLoginPrompt prompt,
                                             Proof proof, std::unique_ptr<account_contracts::AccountCredentialLease> lease,
                                             std::shared_ptr<account_contracts::AccountTransport> transport,
                                             std::shared_ptr<account_contracts::AccountEnvironment> environment,
                                             account_contracts::AccountLoginCancellation cancellation,
                                             LoginRegistration registration, std::uint64_t next_poll_at,
                                             std::uint64_t deadline)
    : credentials_(std::move(credentials)),
      prompt_(std::move(prompt)),
      proof_(std::move(proof)),
      lease_(std::move(lease)),
      transport_(std::move(transport)),
      environment_(std::move(environment)),
      cancellation_(std::move(cancellation)),
      registration_(std::move(registration)),
      next_poll_at_(next_poll_at),
      deadline_(deadline) {}

// Cancellation is reported ahead of a finished login, and that ahead of expiry. The deadline
// itself already counts as expired.
std::expected<void, AccountError> AccountLoginOperation::still_open() {
  ORVANE_TRY_VOID(not_cancelled(cancellation_));
  if (finished_) return std::unexpected(Kind::LoginRequired);
  if (environment_->monotonic_millis() >= deadline_) return std::unexpected(Kind::AuthorizationExpired);
  return {};
}

// The outcome goes to the controls, where a status snapshot can show it, and comes back to the
// caller. A failed opening does not finish the operation, so it may be tried again before the
// deadline.
std::expected<void, AccountError> AccountLoginOperation::open_browser(account_contracts::AccountBrowserOpener& opener) {
  ORVANE_TRY_VOID(still_open());
  std::expected<void, AccountError> outcome = opener.open_authorization(prompt_.authorization_uri);
  return registration_.controls().browser_result(registration_.generation(), std::move(outcome));
}

std::expected<AccountSnapshot, AccountError> AccountLoginOperation::finish_browser(
    account_contracts::AccountBrowserCallback& callback) && {
  // Whatever the outcome, the login ends here: the lease and the registration go with `operation`.
  AccountLoginOperation operation = std::move(*this);
  ORVANE_TRY_VOID(operation.still_open());
  const auto* browser = std::get_if<BrowserProof>(&operation.proof_.value);
  // The callback must stand for the very address sent to the service at the start; the two are
  // compared as text.
  if (browser == nullptr || callback.redirect_uri() != browser->redirect_uri) {
    return std::unexpected(Kind::InvalidLoginRequest);
  }
  const std::uint64_t now_millis = operation.environment_->monotonic_millis();
  // Time has passed since still_open, so the deadline may now lie behind; the comparison keeps the
  // unsigned subtraction from wrapping.
  const std::uint64_t remaining_millis = operation.deadline_ > now_millis ? operation.deadline_ - now_millis : 0;
  // Rounds up, so 1500 ms becomes 2 seconds and a last fraction does not turn into 0. The possible
  // excess is harmless because exchange checks the exact deadline again.
  const std::uint64_t remaining_seconds =
      remaining_millis / millis_per_second + (remaining_millis % millis_per_second != 0 ? 1 : 0);

  ORVANE_TRY(code, callback.receive(browser->state, remaining_seconds, operation.cancellation_));
  if (!code->is_valid()) return std::unexpected(Kind::InvalidResponse);
  account_contracts::AccountExchangeRequest request;
  request.mode = AccountLoginMode::Browser;
  request.code = std::move(*code);
  request.code_verifier = browser->code_verifier;
  return operation.exchange(request);
}

// Writes the whole credentials, including a session set just before. A failed write ends the
// operation, since memory and vault may then differ.
std::expected<void, AccountError> AccountLoginOperation::write_marker(bool exchange_pending) {
  credentials_.exchange_pending = exchange_pending;
  std::expected<void, AccountError> written = lease_->write(credentials_);
  if (!written) finished_ = true;
  return written;
}

std::expected<AccountSnapshot, AccountError> AccountLoginOperation::exchange(
    const account_contracts::AccountExchangeRequest& request) {
  ORVANE_TRY_VOID(still_open());
  // The code is spent by the request: a lost answer must show as an interrupted exchange.
  ORVANE_TRY_VOID(write_marker(true));
  // Taken before the request, so the stored validity ends err on the early side.
  const std::uint64_t now = environment_->now_seconds();
  std::expected<account_contracts::AccountTokenGrant, AccountError> grant = transport_->exchange(request);
  if (!grant) {
    const AccountError error = grant.error();
    // Pending and slow-down keep the operation open only in the user code mode. In the browser
    // mode they end it and leave the mark set, like any unexpected error.
    const bool polling = prompt_.mode == AccountLoginMode::UserCode &&
                         (error == Kind::AuthorizationPending || error == Kind::AuthorizationSlowDown);
    const bool refused = error == Kind::LoginRequired || error == Kind::AuthorizationExpired ||
                         error == Kind::AuthorizationDenied || error == Kind::RateLimited;
    if (!polling) finished_ = true;
    // Only a known refusal proves that no tokens were issued.
    if (polling || refused) ORVANE_TRY_VOID(write_marker(false));
    return std::unexpected(error);
  }
  // Set before the grant is checked: the code is spent even when the grant proves unusable, and in
  // that case the mark stays set.
  finished_ = true;
  ORVANE_TRY(session, session::saved(*grant, now));
  // Copies the ids before the session is moved into the credentials.
  AccountSnapshot::SignedIn signed_in{std::nullopt, session->account_id, session->device_id};
  credentials_.session = std::move(*session);
  credentials_.reauthentication_required = false;
  // One write stores the new session and clears the mark, so the vault never shows a completed
  // exchange without its session.
  ORVANE_TRY_VOID(write_marker(false));
  return signed_in;
}

}  // namespace orvane::account
