#pragma once
// Replacing a session whose access token is about to lapse, under the held lease.

#include <expected>

#include "orvane/account-contracts/account_credential_store.hpp"
#include "orvane/account-contracts/account_transport.hpp"

namespace orvane::account {

// Refreshes `credentials.session` (which must be set, with the pending mark already written) and
// writes the outcome: the new session (keeping the profile) with the mark cleared, or, when the
// service rejects the session, the mark cleared and reauthentication required. Any other failure
// leaves the mark set, because the service may have consumed the refresh token. Returns the new
// access token.
std::expected<account_contracts::AccountSecret, account_contracts::AccountError> rotate(
    account_contracts::AccountTransport& transport, account_contracts::AccountCredentialLease& lease,
    account_contracts::AccountCredentials& credentials, std::uint64_t now_seconds);

}  // namespace orvane::account
