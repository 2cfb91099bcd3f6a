/*
 * Encodes 32-byte secrets as URL-safe Base64 text and checks the form of secrets and identifiers.
 * Validation only inspects characters and builds no decoded copy of the secret.
 */
#include "orvane/account-contracts/account_secret.hpp"

#include <string>

namespace orvane::account_contracts {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t secret_text_length = 43;

// The inverse of `alphabet`, so the two must change together; -1 marks a character outside it.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded URL-safe Base64 into `out` (which must hold 4 * ceil(n / 3) characters).
std::size_t encode_into(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Up to three bytes fill a 24-bit group from the top. For 32 bytes, ten full groups give 40
    // characters and the last two bytes give 3, making 43.
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out[written++] = alphabet[(group >> 18) & 0x3F];
    out[written++] = alphabet[(group >> 12) & 0x3F];
    if (left > 1) out[written++] = alphabet[(group >> 6) & 0x3F];
    if (left > 2) out[written++] = alphabet[group & 0x3F];
  }
  return written;
}

}  // namespace

AccountSecret AccountSecret::encode(std::span<const std::uint8_t, 32> bytes) {
  std::array<char, 44> text{};
  const std::size_t length = encode_into(bytes, text.data());
  AccountSecret secret(std::string_view(text.data(), length));
  // Wipes the plain stack copy, and must come after `secret` has taken the text.
  base::secure_zero(text.data(), text.size());
  return secret;
}

bool AccountSecret::is_valid() const {
  const std::string_view text = expose();
  // 43 characters carry 258 bits: the 256 of the secret and two that a canonical encoding
  // leaves at zero in the last character.
  if (text.size() != secret_text_length) return false;
  for (char c : text) {
    if (sextet(c) < 0) return false;
  }
  // A final 'E' (4) passes, while 'B' (1) has a low bit set and fails.
  return (sextet(text.back()) & 0x3) == 0;
}

bool valid_account_id(std::string_view text, std::size_t expected_length) {
  if (text.size() != expected_length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orvane::account_contracts
