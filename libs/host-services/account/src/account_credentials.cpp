/*
 * Keeps account credentials in a keychain entry and hands out a lease for changing them. The entry
 * is named from the bundle identifier, the data directory and the service origin. Reading a
 * snapshot needs no lease, but writing goes through one, and a lease holds a file lock in the data
 * directory for as long as it lives. Separately, a process-wide mutex is held around each single
 * keychain call, and the stored bytes pass through the vault encoding on the way in and out.
 */
#include "orvane/host-services/account_credentials.hpp"

#include <sys/file.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "account_vault.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/protected_file.hpp"

namespace orvane::host_services {

using account_contracts::AccountCredentialLease;
using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using Kind = AccountError::Kind;

namespace {

constexpr std::size_t max_bundle_identifier_bytes = 128;
constexpr std::string_view lock_file_name = "account.session.lock";

// Every keychain call of the process, whichever store or lease makes it.
std::mutex& vault_operation() {
  static std::mutex mutex;
  return mutex;
}

// The limit counts bytes, not characters. Text that is not valid UTF-8 is refused, and so are
// control characters, including 0x7F to 0x9F.
bool acceptable_bundle_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > max_bundle_identifier_bytes) return false;
  for (std::size_t at = 0; at < identifier.size();) {
    std::uint32_t point = 0;
    if (!base::next_code_point(identifier, at, point)) return false;
    if (point <= 0x1F || (point >= 0x7F && point <= 0x9F)) return false;
  }
  return true;
}

// An absent entry is a success with an empty optional, so callers can tell "nothing stored" from a
// keychain that failed.
std::expected<std::optional<AccountCredentials>, AccountError> read_vault(AccountKeychain& keychain,
                                                                          const KeychainEntry& entry) {
  std::expected<std::optional<base::SecretBuffer>, base::Error> stored;
  {
    std::lock_guard lock(vault_operation());
    stored = keychain.read(entry);
  }
  if (!stored) return std::unexpected(Kind::CredentialsUnavailable);
  if (!*stored) return std::optional<AccountCredentials>{};
  if ((*stored)->size() > account_contracts::max_stored_credentials_bytes) {
    return std::unexpected(Kind::CredentialsInvalid);
  }
  ORVANE_TRY(credentials, vault::decode((*stored)->view()));
  return std::optional<AccountCredentials>(std::move(*credentials));
}

class CredentialLease final : public AccountCredentialLease {
public:
  CredentialLease(KeychainEntry entry, base::UniqueFd lock_file, std::shared_ptr<AccountKeychain> keychain)
      : entry_(std::move(entry)), lock_file_(std::move(lock_file)), keychain_(std::move(keychain)) {}

  std::expected<std::optional<AccountCredentials>, AccountError> read() override {
    return read_vault(*keychain_, entry_);
  }

  std::expected<void, AccountError> write(const AccountCredentials& credentials) override {
    // Encoding and the size check come before the keychain is touched, so credentials that are too
    // large leave the stored entry as it was.
    base::SecretBuffer encoded = vault::encode(credentials);
    if (encoded.size() > account_contracts::max_stored_credentials_bytes) {
      return std::unexpected(Kind::CredentialsInvalid);
    }
    std::lock_guard lock(vault_operation());
    if (!keychain_->write(entry_, encoded.bytes())) return std::unexpected(Kind::CredentialsUnavailable);
    return {};
  }

private:
  KeychainEntry entry_;
  base::UniqueFd lock_file_;  // closing it releases the lock
  std::shared_ptr<AccountKeychain> keychain_;
};

}  // namespace

std::expected<std::shared_ptr<SystemAccountCredentials>, AccountError> SystemAccountCredentials::create(
    const std::filesystem::path& data_directory, std::string_view service_origin, std::string_view bundle_identifier,
    std::shared_ptr<AccountKeychain> keychain) {
  if (!acceptable_bundle_identifier(bundle_identifier)) return std::unexpected(Kind::CredentialsInvalid);
  std::error_code error;
  // Resolving links and dot segments makes different spellings of one directory lead to the same
  // entry. The directory must already exist.
  std::filesystem::path canonical = std::filesystem::canonical(data_directory, error);
  if (error || !std::filesystem::is_directory(canonical, error) || error) {
    return std::unexpected(Kind::CredentialsUnavailable);
  }
  base::Sha256 digest;
  digest.update(canonical.native());
  // The zero byte marks where the path ends. Without it "/a" with "bc" and "/ab" with "c" would
  // hash the same bytes; a path cannot contain a zero itself.
  const std::uint8_t separator = 0;
  digest.update(std::span(&separator, 1));
  digest.update(service_origin);
  KeychainEntry entry{std::string(bundle_identifier) + ".account.development.v1", base::to_hex(digest.finish())};
  return std::make_shared<SystemAccountCredentials>(std::move(canonical), std::move(entry), std::move(keychain));
}

std::expected<void, AccountError> SystemAccountCredentials::recover_access() {
  {
    std::lock_guard lock(vault_operation());
    if (!keychain_->recover(entry_)) return std::unexpected(Kind::CredentialsUnavailable);
  }
  // Reading back shows that the entry can now be read and decoded. An absent entry counts as
  // success.
  ORVANE_TRY_VOID(snapshot());
  return {};
}

std::expected<std::optional<AccountCredentials>, AccountError> SystemAccountCredentials::snapshot() {
  return read_vault(*keychain_, entry_);
}

std::expected<std::unique_ptr<AccountCredentialLease>, AccountError> SystemAccountCredentials::begin() {
  std::expected<base::UniqueFd, ProtectedFileError> file = open_protected_file(data_directory_ / lock_file_name);
  if (!file) return std::unexpected(Kind::CredentialsUnavailable);
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting. That case is reported as
  // Busy, apart from real failures.
  if (auto locked = base::real_file_system()->flock(file->get(), LOCK_EX | LOCK_NB); !locked) {
    return std::unexpected(locked.error().value() == EWOULDBLOCK ? Kind::Busy : Kind::CredentialsUnavailable);
  }
  // The descriptor moves into the lease, so the lock lasts beyond this call. The lease has its own
  // entry and a share of the keychain, so it may outlive this object.
  return std::make_unique<CredentialLease>(entry_, std::move(*file), keychain_);
}

}  // namespace orvane::host_services
