// The gate of cloud sync: this device's seat, and the lease that keeps the session fixed while one
// sync step runs.

#include <utility>

#include "orvane/account/account_feature.hpp"
#include "orvane/base/try.hpp"

namespace orvane::account {

using account_contracts::AccountError;
using account_contracts::SyncAccess;
using account_contracts::SyncAccessState;
using Kind = AccountError::Kind;

namespace {

// Keeps the vault's lease while a guarded sync step runs.
class CurrentAccessLease final : public account_contracts::AccountAccessLease {
public:
  explicit CurrentAccessLease(std::unique_ptr<account_contracts::AccountCredentialLease> lease)
      : lease_(std::move(lease)) {}

private:
  std::unique_ptr<account_contracts::AccountCredentialLease> lease_;
};

}  // namespace

// Asks the service for this device's seat and records the answer, or the error, in the stored
// profile. The caller gets the service's answer unless the vault fails or its session has changed.
std::expected<SyncAccess, AccountError> AccountFeature::acquire_sync() {
  ORVANE_TRY(identity, access_identity());
  std::expected<SyncAccess, AccountError> answer = transport_->acquire_sync(identity->access_token);
  if (!answer && answer.error() == Kind::LoginRequired) {
    // Passing the token used for the request means that a session stored in the meantime is not
    // marked.
    ORVANE_TRY_VOID(reject_session(identity->access_token));
    return answer;
  }

  ORVANE_TRY(lease, credentials_->begin());
  ORVANE_TRY(stored, (*lease)->read());
  if (!*stored || !(*stored)->session) return std::unexpected(Kind::LoginRequired);
  account_contracts::AccountSession& session = *(*stored)->session;
  // The vault is read again after the service call, and a login or rotation may have replaced the
  // session by then. The answer belongs to the old one, so it is dropped as Busy.
  if (session.access_token != identity->access_token || session.account_id != identity->account_id ||
      session.device_id != identity->device_id) {
    return std::unexpected(Kind::Busy);
  }
  // Without a profile there is nowhere to record the answer, but it is still valid for the caller.
  if (!session.profile) return answer;
  account_contracts::AccountProfile& profile = *session.profile;
  // The vault already holding this answer is not written again (a keychain write is a round
  // trip to the keyring, which writes its file).
  if (answer ? profile.sync_access == *answer && !profile.sync_access_error
             : profile.sync_access_error == answer.error().code())
    return answer;
  if (answer) {
    profile.sync_access = *answer;
    profile.sync_access_error.reset();
  } else {
    // The last known sync_access stays beside the error, so a failed request does not erase it.
    profile.sync_access_error = std::string(answer.error().code());
  }
  ORVANE_TRY_VOID((*lease)->write(**stored));
  return answer;
}

// Goes through acquire_sync and so asks the service on each call; the recorded seat is not used as
// a shortcut.
std::expected<void, AccountError> AccountFeature::require_sync() {
  ORVANE_TRY(access, acquire_sync());
  switch (access->state) {
    case SyncAccessState::Ready:
      return {};
    case SyncAccessState::MembershipRequired:
      return std::unexpected(Kind::MembershipRequired);
    case SyncAccessState::DeviceLimit:
      return std::unexpected(Kind::DeviceLimit);
    // Leaves the switch for the SyncRequired below, which also catches a state outside the listed
    // ones.
    case SyncAccessState::NotEnabled:
      break;
  }
  return std::unexpected(Kind::SyncRequired);
}

// Confirms that the given access is still the stored one, then hands the lease to the caller.
// Reauthentication is tested before the pending mark, so a vault with both answers LoginRequired.
std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, AccountError> AccountFeature::guard_access(
    const account_contracts::AccountAccess& access) {
  ORVANE_TRY(lease, credentials_->begin());
  ORVANE_TRY(stored, (*lease)->read());
  if (!*stored) return std::unexpected(Kind::LoginRequired);
  const account_contracts::AccountCredentials& vault = **stored;
  if (vault.reauthentication_required) return std::unexpected(Kind::LoginRequired);
  if (vault.exchange_pending) return std::unexpected(Kind::ExchangeInterrupted);
  if (!vault.session) return std::unexpected(Kind::LoginRequired);
  const account_contracts::AccountSession& session = *vault.session;
  const std::uint64_t now = environment_->now_seconds();
  // An end equal to now already counts as lapsed. Nothing is refreshed here; a lapsed session is
  // simply refused.
  if (session.account_id != access.account_id || session.device_id != access.device_id ||
      session.access_token != access.access_token || session.access_valid_until <= now ||
      session.refresh_valid_until <= now) {
    return std::unexpected(Kind::LoginRequired);
  }
  // The lease used for the checks is moved, not taken anew, so there is no gap in which the
  // session could change before the step runs.
  return std::make_unique<CurrentAccessLease>(std::move(*lease));
}

}  // namespace orvane::account
