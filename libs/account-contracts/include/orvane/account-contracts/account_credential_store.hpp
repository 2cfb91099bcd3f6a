#pragma once
// The credential vault and its exclusive, cross-process lease. The lease is what orders the
// account operations of the desktop and the command-line program.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_records.hpp"

namespace orvane::account_contracts {

// The stored form of the credentials may not exceed this many bytes.
inline constexpr std::size_t max_stored_credentials_bytes = 16'384;

// Read-modify-write of the vault while the lock is held; releasing the lease releases the lock.
class AccountCredentialLease {
public:
  virtual ~AccountCredentialLease() = default;

  // Nothing while no credentials have ever been stored.
  virtual std::expected<std::optional<AccountCredentials>, AccountError> read() = 0;
  // Replaces the stored content as a whole. Content whose stored form exceeds 16,384 bytes is
  // "account_credentials_invalid"; a keychain failure is "account_credentials_unavailable".
  virtual std::expected<void, AccountError> write(const AccountCredentials& credentials) = 0;
};

class AccountCredentialStore {
public:
  virtual ~AccountCredentialStore() = default;

  // Re-establishes this program's right to read the stored item and checks that it can be read
  // ("account_credentials_unavailable" when it cannot).
  virtual std::expected<void, AccountError> recover_access() = 0;
  // The current credentials, read without the lease; nothing while none have been stored.
  virtual std::expected<std::optional<AccountCredentials>, AccountError> snapshot() = 0;
  // Takes the exclusive lock ("account.session.lock") without waiting: "account_busy" when
  // another process or operation holds it, "account_credentials_unavailable" on other failures.
  virtual std::expected<std::unique_ptr<AccountCredentialLease>, AccountError> begin() = 0;
};

}  // namespace orvane::account_contracts
