#include "orvane/account-contracts/account_secret.hpp"

#include <string>

namespace orvane::account_contracts {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t secret_bytes = 32;
constexpr std::size_t secret_text_length = 43;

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
  base::secure_zero(text.data(), text.size());
  return secret;
}

bool AccountSecret::is_valid() const {
  const std::string_view text = expose();
  // Decode with the URL-safe alphabet and no padding; a trailing group of one character
  // cannot decode, any other length gives floor(6n / 8) bytes.
  if (text.size() % 4 == 1) return false;
  std::array<std::uint8_t, 64> decoded{};
  std::size_t decoded_length = 0;
  std::uint32_t accumulator = 0;
  int bits = 0;
  bool ok = true;
  for (char c : text) {
    const int value = sextet(c);
    if (value < 0) {
      ok = false;
      break;
    }
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (decoded_length == decoded.size()) {
        ok = false;
        break;
      }
      decoded[decoded_length++] = static_cast<std::uint8_t>((accumulator >> bits) & 0xFF);
    }
  }
  ok = ok && decoded_length == secret_bytes && text.size() == secret_text_length;
  if (ok) {
    // Canonical only when encoding the 32 bytes again gives the same text (no stray bits).
    std::array<char, 44> again{};
    const std::size_t length = encode_into(std::span<const std::uint8_t>(decoded.data(), secret_bytes), again.data());
    ok = std::string_view(again.data(), length) == text;
    base::secure_zero(again.data(), again.size());
  }
  accumulator = 0;
  base::secure_zero(decoded.data(), decoded.size());
  return ok;
}

bool valid_account_id(std::string_view text, std::size_t expected_length) {
  if (text.size() != expected_length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orvane::account_contracts
