#pragma once
// A text that holds a secret: an installation key, a token, an authorization code, a code
// verifier or challenge, a login state value, a device code. Its bytes live in a buffer that is
// overwritten with zeros (its whole capacity) before release; it is never printed. Copies own
// their own storage and wipe it themselves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/base/secret_buffer.hpp"

namespace orvane::account_contracts {

class AccountSecret {
public:
  AccountSecret() = default;
  explicit AccountSecret(std::string_view text) : buffer_(text) {}

  // The canonical URL-safe Base64 text (no padding, 43 characters) of 32 bytes.
  static AccountSecret encode(std::span<const std::uint8_t, 32> bytes);

  // The secret's text, for the few places that must hand it on (a request body, the vault).
  std::string_view expose() const { return buffer_.view(); }
  std::size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.empty(); }

  // True when the text is the canonical URL-safe Base64 encoding (alphabet A-Z a-z 0-9 - _,
  // no padding) of exactly 32 bytes: 43 characters whose last one carries no stray bits.
  bool is_valid() const;

  friend bool operator==(const AccountSecret& a, const AccountSecret& b) { return a.buffer_ == b.buffer_; }

private:
  base::SecretBuffer buffer_;
};

// True when `text` has exactly `expected_length` bytes, each 0-9 or a-f. Account ids and login
// request ids have 64, device ids 32.
bool valid_account_id(std::string_view text, std::size_t expected_length);

inline constexpr std::size_t account_id_length = 64;
inline constexpr std::size_t device_id_length = 32;
inline constexpr std::size_t login_request_id_length = 64;

}  // namespace orvane::account_contracts
