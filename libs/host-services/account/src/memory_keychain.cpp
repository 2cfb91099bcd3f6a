/*
 * Keeps keychain entries in a map in memory, with switches that make it act locked, refuse to
 * unlock or refuse writes. Each method holds the one mutex for its whole body, so flags, counter
 * and items are seen in step. Reading and writing fail while the lock flag is set, and recovering
 * clears it unless refusal is switched on. The setters and the direct item accessors skip those
 * checks, so state can be arranged or inspected even while locked.
 */
#include "orvane/host-services/account_keychain.hpp"

namespace orvane::host_services {

namespace {
std::unexpected<base::Error> memory_keychain_failure(std::string_view code, std::string message) {
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}
}  // namespace

std::expected<std::optional<base::SecretBuffer>, base::Error> MemoryKeychain::read(const KeychainEntry& entry) {
  std::lock_guard lock(mutex_);
  if (locked_) return memory_keychain_failure(keychain_locked_code, "the keychain is locked");
  auto found = items_.find(entry);
  // An absent entry is a success with an empty optional; only a locked keychain is an error.
  if (found == items_.end()) return std::optional<base::SecretBuffer>{};
  return std::optional<base::SecretBuffer>(found->second);
}

std::expected<void, base::Error> MemoryKeychain::write(const KeychainEntry& entry,
                                                       std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  if (locked_) return memory_keychain_failure(keychain_locked_code, "the keychain is locked");
  // Tested after the lock, so a locked keychain reports locked even when writes are set to fail.
  if (fail_writes_) return memory_keychain_failure(keychain_unavailable_code, "writing was refused");
  items_[entry] = base::SecretBuffer(secret);
  return {};
}

std::expected<void, base::Error> MemoryKeychain::recover(const KeychainEntry&) {
  std::lock_guard lock(mutex_);
  // Already unlocked counts as success without touching the counter: two calls after one
  // set_locked(true) add 1, not 2.
  if (!locked_) return {};
  if (refuse_unlock_) return memory_keychain_failure(keychain_locked_code, "unlocking was refused");
  locked_ = false;
  ++unlocks_;
  return {};
}

void MemoryKeychain::set_locked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

void MemoryKeychain::set_refuse_unlock(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_unlock_ = refuse;
}

void MemoryKeychain::set_fail_writes(bool fail) {
  std::lock_guard lock(mutex_);
  fail_writes_ = fail;
}

std::optional<std::string> MemoryKeychain::item(const KeychainEntry& entry) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(entry);
  if (found == items_.end()) return std::nullopt;
  return std::string(found->second.view());
}

void MemoryKeychain::put_item(const KeychainEntry& entry, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  items_[entry] = base::SecretBuffer(bytes);
}

std::size_t MemoryKeychain::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t MemoryKeychain::unlock_count() const {
  std::lock_guard lock(mutex_);
  return unlocks_;
}

}  // namespace orvane::host_services
