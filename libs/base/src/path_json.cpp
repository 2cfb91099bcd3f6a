/*
 * Carries a file path through JSON without losing bytes: a path in valid UTF-8 becomes a plain
 * string, another one an object with its bytes in hex. The reading function reverses both forms
 * and rejects other shapes.
 */
#include "orvane/base/path_json.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "orvane/base/sha256.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::base {

namespace {

constexpr const char* bytes_key = "path_bytes";

std::unexpected<Error> invalid(std::string message) {
  return std::unexpected(Error("invalid_path_value", std::move(message)));
}

// Uppercase digits count as invalid, so each byte has one accepted spelling.
int digit_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

nlohmann::ordered_json byte_preserving_path_value(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (is_valid_utf8(native)) return nlohmann::ordered_json(native);
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value[bytes_key] =
      to_hex(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
  return value;
}

std::expected<std::filesystem::path, Error> path_from_byte_preserving_value(const nlohmann::json& value) {
  if (value.is_string()) return std::filesystem::path(value.get<std::string>());
  // The order matters: indexing a const value needs the key to exist, so contains() comes before
  // the lookup.
  if (!value.is_object() || value.size() != 1 || !value.contains(bytes_key) || !value[bytes_key].is_string())
    return invalid("a path must be a string or {\"path_bytes\": hex}");
  const auto& hex = value[bytes_key].get_ref<const std::string&>();
  // An even length keeps `hex[at + 1]` in range below.
  if (hex.size() % 2 != 0) return invalid("path bytes must be an even count of hex digits");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const int high = digit_value(hex[at]);
    const int low = digit_value(hex[at + 1]);
    if (high < 0 || low < 0) return invalid("path bytes must be lowercase hex digits");
    // For "c3", 12 * 16 + 3 gives 195, stored as the byte 0xc3.
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return invalid("path bytes must not hold a NUL byte");
    bytes.push_back(byte);
  }
  return std::filesystem::path(std::move(bytes));
}

}  // namespace orvane::base
