#pragma once
// The gate through which the cloud sync engine borrows the signed-in account for one operation.

#include <expected>
#include <memory>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_records.hpp"

namespace orvane::account_contracts {

// Holding it keeps the account's access (and the vault's lease) for one sync operation, so no
// login, logout or token rotation changes the session meanwhile. Releasing it releases the lock.
class AccountAccessLease {
public:
  virtual ~AccountAccessLease() = default;
};

class AccountAccessAuthority {
public:
  virtual ~AccountAccessAuthority() = default;

  // Takes the vault's lease and reads the vault (their errors pass through, e.g. "account_busy").
  // Reauthentication required -> "account_login_required"; exchange pending ->
  // "account_exchange_interrupted". Succeeds only when the stored session has the same account
  // id, device id and access token and is still usable; otherwise "account_login_required".
  virtual std::expected<std::unique_ptr<AccountAccessLease>, AccountError> guard_access(
      const AccountAccess& access) = 0;
};

}  // namespace orvane::account_contracts
