#pragma once
// The account credential vault of one data directory and one account service: one keychain item
// holding a small versioned JSON record (the installation key, the session and two flags of the
// account feature), and the exclusive lease "account.session.lock" in the data directory that
// orders the account operations of both programs.
//
// The item's "service" is the bundle identifier followed by ".account.development.v1"; its
// "account" is the lowercase hex SHA-256 of the canonical data directory, one zero byte and the
// service origin, so a directory reached through a link names the same item and another
// service origin another one. `begin` never waits: a lease held anywhere (this process or
// another) makes it answer "account_busy" at once; `snapshot` and `recover_access` take no lock.
// Reads never unlock the keychain; only `recover_access` may. The store is immutable and may be
// called from any thread; every keychain call of the process runs under one mutex.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/account-contracts/account_credential_store.hpp"
#include "orvane/host-services/account_keychain.hpp"

namespace orvane::host_services {

class SystemAccountCredentials final : public account_contracts::AccountCredentialStore {
public:
  // "account_credentials_invalid" for a bundle identifier that is empty, over 128 bytes or holds
  // a control character; "account_credentials_unavailable" for a data directory that does not
  // resolve to a directory.
  static std::expected<std::shared_ptr<SystemAccountCredentials>, account_contracts::AccountError> create(
      const std::filesystem::path& data_directory, std::string_view service_origin,
      std::string_view bundle_identifier, std::shared_ptr<AccountKeychain> keychain);

  std::expected<void, account_contracts::AccountError> recover_access() override;
  std::expected<std::optional<account_contracts::AccountCredentials>, account_contracts::AccountError> snapshot()
      override;
  std::expected<std::unique_ptr<account_contracts::AccountCredentialLease>, account_contracts::AccountError> begin()
      override;

  const std::filesystem::path& data_directory() const { return data_directory_; }
  // Where the vault lives in the keychain.
  const KeychainEntry& entry() const { return entry_; }

  SystemAccountCredentials(std::filesystem::path data_directory, KeychainEntry entry,
                           std::shared_ptr<AccountKeychain> keychain)
      : data_directory_(std::move(data_directory)), entry_(std::move(entry)), keychain_(std::move(keychain)) {}

private:
  std::filesystem::path data_directory_;
  KeychainEntry entry_;
  std::shared_ptr<AccountKeychain> keychain_;
};

}  // namespace orvane::host_services
