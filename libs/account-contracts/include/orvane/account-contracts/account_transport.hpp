#pragma once
// The account service's HTTPS interface, as the account feature sees it. The service's refusals
// arrive as the matching `AccountError` ("account_authorization_pending", "membership_device_limit",
// "account_login_required" for a rejected session, ...); an unreachable service or an unmapped
// failure is "account_service_unavailable"; an unreadable answer, or one whose tokens are not
// valid secrets, is "account_invalid_response". Callable from any worker thread.

#include <expected>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::account_contracts {

class AccountTransport {
public:
  virtual ~AccountTransport() = default;

  virtual std::expected<AccountAuthorization, AccountError> start(const AccountLoginRequest& request) = 0;
  virtual std::expected<AccountTokenGrant, AccountError> exchange(const AccountExchangeRequest& request) = 0;
  virtual std::expected<AccountTokenGrant, AccountError> refresh(const AccountSecret& refresh_token) = 0;
  // The profile, with the membership and its cloud usage when the service states them.
  virtual std::expected<AccountProfile, AccountError> profile(const AccountSecret& access_token) = 0;
  virtual std::expected<SyncAccess, AccountError> acquire_sync(const AccountSecret& access_token) = 0;
  virtual std::expected<void, AccountError> revoke(const AccountSecret& refresh_token) = 0;
};

}  // namespace orvane::account_contracts
