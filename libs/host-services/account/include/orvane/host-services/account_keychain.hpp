#pragma once
// Where the credential vault keeps its one secret item: the desktop's Secret Service (through
// libsecret), or memory for tests. An item is addressed by two attributes, "service" and
// "account", and carries the label "Account login".
//
// Reads and writes never unlock anything and never prompt: a locked item or collection is a
// failure. Only `recover` may unlock (and so may let the desktop ask the user). Failures are
// `base::Error` values with the code "keychain_locked" or "keychain_unavailable" and a message
// that never holds the secret. Implementations are safe to call from any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/base/secret_buffer.hpp"

namespace orvane::host_services {

inline constexpr std::string_view keychain_locked_code = "keychain_locked";
inline constexpr std::string_view keychain_unavailable_code = "keychain_unavailable";
inline constexpr std::string_view keychain_item_label = "Account login";

struct KeychainEntry {
  std::string service;
  std::string account;
  friend auto operator<=>(const KeychainEntry&, const KeychainEntry&) = default;
};

class AccountKeychain {
public:
  virtual ~AccountKeychain() = default;

  // The item's secret; nothing when there is no item.
  virtual std::expected<std::optional<base::SecretBuffer>, base::Error> read(const KeychainEntry& entry) = 0;
  // Replaces an existing item's secret, else creates the item in the default collection.
  virtual std::expected<void, base::Error> write(const KeychainEntry& entry, std::span<const std::uint8_t> secret) = 0;
  // Unlocks what stands between this program and the item (the default collection, the item),
  // which may ask the user. No item is not a failure.
  virtual std::expected<void, base::Error> recover(const KeychainEntry& entry) = 0;
};

// The session's Secret Service. Every call fails with "keychain_unavailable" when no Secret
// Service answers; nothing is ever kept anywhere else.
std::shared_ptr<AccountKeychain> secret_service_keychain();

// A keychain in memory, for tests: items, a lock, and refusals on demand.
class MemoryKeychain final : public AccountKeychain {
public:
  std::expected<std::optional<base::SecretBuffer>, base::Error> read(const KeychainEntry& entry) override;
  std::expected<void, base::Error> write(const KeychainEntry& entry, std::span<const std::uint8_t> secret) override;
  std::expected<void, base::Error> recover(const KeychainEntry& entry) override;

  // While locked, reads and writes fail with "keychain_locked"; `recover` unlocks unless
  // `refuse_unlock` is set.
  void set_locked(bool locked);
  void set_refuse_unlock(bool refuse);
  // Writes fail with "keychain_unavailable" while set; the stored item is left as it was.
  void set_fail_writes(bool fail);

  // The stored bytes, as a test wants to see or plant them.
  std::optional<std::string> item(const KeychainEntry& entry) const;
  void put_item(const KeychainEntry& entry, std::string_view bytes);
  std::size_t item_count() const;
  std::size_t unlock_count() const;

private:
  mutable std::mutex mutex_;
  std::map<KeychainEntry, base::SecretBuffer> items_;
  bool locked_ = false;
  bool refuse_unlock_ = false;
  bool fail_writes_ = false;
  std::size_t unlocks_ = 0;
};

}  // namespace orvane::host_services
