/*
 * Reads, renews, refreshes and clears the stored session through the credential store, transport
 * and environment ports. Operations that change the vault follow one pattern: take the lease, read
 * the content, edit that copy and write it back whole, so an early return before the write leaves
 * the vault as it was. `recheck` builds on `access_identity`, which calls `rotate` when the access
 * token is close to its end. The order of writes and service requests matters, because a request
 * may succeed while its answer is lost.
 */
#include "orvane/account/account_feature.hpp"

#include <utility>

#include "session.hpp"
#include "orvane/base/try.hpp"
#include "session_rotation.hpp"

namespace orvane::account {

using account_contracts::AccountAccess;
using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using account_contracts::AccountSecret;
using account_contracts::AccountSnapshot;
using Kind = AccountError::Kind;

namespace {

// Latest instant a membership may name: 9999-12-31T23:59:59.999Z.
constexpr std::uint64_t latest_unix_millis = 253'402'300'799'999;

// The expiry must lie strictly before the deletion: 2 and 3 pass, 3 and 3 do not. The expiry needs
// no upper limit of its own, since the deletion instant above it has one.
bool plausible_membership(const account_contracts::AccountMembership& membership) {
  return membership.verified_at_unix_millis >= 1 && membership.verified_at_unix_millis <= latest_unix_millis &&
         membership.expires_at_unix_millis >= 1 &&
         membership.expires_at_unix_millis < membership.cloud_deletion_at_unix_millis &&
         membership.cloud_deletion_at_unix_millis <= latest_unix_millis;
}

}  // namespace

AccountFeature::AccountFeature(std::shared_ptr<account_contracts::AccountCredentialStore> credentials,
                               std::shared_ptr<account_contracts::AccountTransport> transport,
                               std::shared_ptr<account_contracts::AccountEnvironment> environment)
    : credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      environment_(std::move(environment)),
      controls_(LoginControls::create()) {}

std::expected<AccountSnapshot, AccountError> AccountFeature::snapshot() const {
  // `*stored` is the optional vault content and `**stored` the credentials; an empty optional
  // means that no vault exists yet.
  ORVANE_TRY(stored, credentials_->snapshot());
  if (!*stored) return AccountSnapshot::SignedOut{};
  const AccountCredentials& vault = **stored;
  // Both marks are checked before the session, so a first login whose answer was lost shows as
  // interrupted and not as signed out. With both marks set, reauthentication wins.
  if (vault.reauthentication_required) return AccountSnapshot::LoginRequired{Kind::LoginRequired};
  if (vault.exchange_pending) return AccountSnapshot::LoginRequired{Kind::ExchangeInterrupted};
  if (!vault.session) return AccountSnapshot::SignedOut{};
  // Only the refresh end counts here: with an expired access token the account is still signed in,
  // as `access_identity` can renew it.
  if (environment_->now_seconds() >= vault.session->refresh_valid_until) {
    return AccountSnapshot::LoginRequired{Kind::LoginRequired};
  }
  return AccountSnapshot::SignedIn{vault.session->profile, vault.session->account_id, vault.session->device_id};
}

std::expected<account_contracts::AccountView, AccountError> AccountFeature::view() const {
  ORVANE_TRY(session, snapshot());
  ORVANE_TRY(login, controls_->snapshot_generation());
  return account_contracts::AccountView{std::move(*session), std::move(login->status)};
}

std::expected<bool, AccountError> AccountFeature::cancel_login() { return controls_->cancel(); }

std::expected<void, AccountError> AccountFeature::reopen_login(account_contracts::AccountBrowserOpener& opener) {
  ORVANE_TRY(login, controls_->snapshot_generation());
  const auto* waiting = std::get_if<account_contracts::AccountLoginStatus::Waiting>(&login->status.state);
  if (waiting == nullptr || waiting->cancel_requested) return std::unexpected(Kind::InvalidLoginRequest);
  if (environment_->now_seconds() >= waiting->prompt.expires_at) return std::unexpected(Kind::AuthorizationExpired);
  std::expected<void, AccountError> outcome = opener.open_authorization(waiting->prompt.authorization_uri);
  // The opener runs without the controls' lock. The generation read above makes the controls
  // refuse the outcome if that login has ended in the meantime.
  return controls_->browser_result(login->generation, std::move(outcome));
}

std::expected<AccountAccess, AccountError> AccountFeature::access_identity() {
  ORVANE_TRY(lease, credentials_->begin());
  ORVANE_TRY(stored, (*lease)->read());
  if (!*stored) return std::unexpected(Kind::LoginRequired);
  AccountCredentials& vault = **stored;
  if (vault.reauthentication_required) return std::unexpected(Kind::LoginRequired);
  if (vault.exchange_pending) return std::unexpected(Kind::ExchangeInterrupted);
  if (!vault.session) return std::unexpected(Kind::LoginRequired);

  const std::uint64_t now = environment_->now_seconds();
  if (now >= vault.session->refresh_valid_until) return std::unexpected(Kind::LoginRequired);
  // With a margin of 30 and `now` at 1000, a token valid until 1031 is returned as it is, and one
  // valid until 1030 is rotated. The sum must not wrap, or an old token would look fresh.
  if (vault.session->access_valid_until > session::saturating_add(now, session::rotation_margin_seconds)) {
    return AccountAccess{vault.session->account_id, vault.session->device_id, vault.session->access_token};
  }

  // The refresh token is spent by the request: mark the vault first, so that a lost answer shows
  // as an interrupted exchange instead of a session the service no longer accepts.
  vault.exchange_pending = true;
  ORVANE_TRY_VOID((*lease)->write(vault));
  // `rotate` replaces the session inside `vault`, so the ids below come from the renewed session.
  ORVANE_TRY(token, rotate(*transport_, **lease, vault, now));
  return AccountAccess{vault.session->account_id, vault.session->device_id, std::move(*token)};
}

// Expects a session in `credentials` and the pending mark already written by the caller. Only a
// renewal or a definite rejection clears that mark; any other return leaves it in the vault, and
// the next `access_identity` answers `ExchangeInterrupted`.
std::expected<AccountSecret, AccountError> rotate(account_contracts::AccountTransport& transport,
                                                  account_contracts::AccountCredentialLease& lease,
                                                  AccountCredentials& credentials, std::uint64_t now_seconds) {
  account_contracts::AccountSession& current = *credentials.session;
  std::expected<account_contracts::AccountTokenGrant, AccountError> grant = transport.refresh(current.refresh_token);
  if (!grant) {
    // A rejection is a known outcome, so one write swaps the pending mark for the reauthentication
    // mark. If that write fails, its error is returned instead.
    if (grant.error() == Kind::LoginRequired) {
      credentials.exchange_pending = false;
      credentials.reauthentication_required = true;
      ORVANE_TRY_VOID(lease.write(credentials));
    }
    return std::unexpected(grant.error());
  }
  if (grant->account_id != current.account_id || grant->device_id != current.device_id) {
    return std::unexpected(Kind::InvalidResponse);
  }
  ORVANE_TRY(renewed, session::saved(*grant, now_seconds));
  // Must precede the assignment to `credentials.session`, because `current` refers to that same
  // object. Without it each rotation would lose the stored profile.
  renewed->profile = std::move(current.profile);
  AccountSecret token = renewed->access_token;
  credentials.session = std::move(*renewed);
  credentials.exchange_pending = false;
  ORVANE_TRY_VOID(lease.write(credentials));
  return token;
}

std::expected<AccountSnapshot, AccountError> AccountFeature::recheck() {
  ORVANE_TRY(identity, access_identity());
  // The lease of `access_identity` ended with that call, so this request does not block other
  // operations; the session is therefore compared again below.
  std::expected<account_contracts::AccountProfile, AccountError> profile = transport_->profile(identity->access_token);
  if (!profile) {
    if (profile.error() == Kind::LoginRequired) ORVANE_TRY_VOID(reject_session(identity->access_token));
    return std::unexpected(profile.error());
  }
  if (profile->membership && !plausible_membership(*profile->membership)) {
    return std::unexpected(Kind::InvalidResponse);
  }
  {
    ORVANE_TRY(lease, credentials_->begin());
    ORVANE_TRY(stored, (*lease)->read());
    // A logout during the fetch removes the session, and the profile must not bring it back.
    if (!*stored || !(*stored)->session) return std::unexpected(Kind::LoginRequired);
    account_contracts::AccountSession& session = *(*stored)->session;
    // Another operation rotated the session while the profile was fetched.
    if (session.access_token != identity->access_token) return std::unexpected(Kind::Busy);
    if (profile->account_id != session.account_id || profile->device_id != session.device_id) {
      return std::unexpected(Kind::InvalidResponse);
    }
    session.profile = std::move(*profile);
    ORVANE_TRY_VOID((*lease)->write(**stored));
  }
  // Reads the vault afresh, so a mark set by another operation shows in the answer.
  return snapshot();
}

std::expected<account_contracts::AccountLogoutResult, AccountError> AccountFeature::logout() {
  ORVANE_TRY(lease, credentials_->begin());
  ORVANE_TRY(stored, (*lease)->read());
  account_contracts::AccountLogoutResult result;
  if (!*stored) return result;
  AccountCredentials& vault = **stored;
  // Takes the session out but keeps it, since its refresh token is needed for the revocation after
  // the vault has been written. Clearing the marks as well makes logout a way out of an
  // interrupted or rejected session.
  std::optional<account_contracts::AccountSession> session = std::exchange(vault.session, std::nullopt);
  vault.exchange_pending = false;
  vault.reauthentication_required = false;
  // Written before the service is asked: if the write fails, the session is neither removed nor
  // revoked, and if the revocation fails, this device is signed out all the same.
  ORVANE_TRY_VOID((*lease)->write(vault));
  if (session) {
    if (std::expected<void, AccountError> revoked = transport_->revoke(session->refresh_token); !revoked) {
      result.server_problem = revoked.error();
    }
  }
  return result;
}

}  // namespace orvane::account
