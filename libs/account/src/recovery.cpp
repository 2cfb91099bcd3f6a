// Recovery from a rejected session, a locked keychain and an unreadable vault.

#include "orvane/account/account_feature.hpp"
#include "orvane/base/try.hpp"

namespace orvane::account {

using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using Kind = AccountError::Kind;

// Marks the session instead of deleting it, after which guard_access answers LoginRequired.
// Finding no session, or another token, counts as success because nothing is left to reject.
std::expected<void, AccountError> AccountFeature::reject_session(const account_contracts::AccountSecret& access_token) {
  ORVANE_TRY(lease, credentials_->begin());
  ORVANE_TRY(stored, (*lease)->read());
  // A session replaced since the token was read stays usable.
  if (!*stored || !(*stored)->session || (*stored)->session->access_token != access_token) return {};
  (*stored)->reauthentication_required = true;
  return (*lease)->write(**stored);
}

std::expected<void, AccountError> AccountFeature::recover_credentials() { return credentials_->recover_access(); }

// Replaces the vault only when reading it fails as CredentialsInvalid. A readable vault, even an
// empty one, gives InvalidLoginRequest, and other read errors are passed on with nothing written,
// so a passing failure cannot cost the user a good session.
std::expected<void, AccountError> AccountFeature::reset_invalid_credentials() {
  ORVANE_TRY(lease, credentials_->begin());
  std::expected<std::optional<AccountCredentials>, AccountError> stored = (*lease)->read();
  if (stored) return std::unexpected(Kind::InvalidLoginRequest);
  if (stored.error() != Kind::CredentialsInvalid) return std::unexpected(stored.error());
  ORVANE_TRY(key, environment_->random_secret());
  AccountCredentials fresh;
  fresh.installation_key = std::move(*key);
  return (*lease)->write(fresh);
}

}  // namespace orvane::account
