#include "text.hpp"

#include <cstdint>
#include <optional>

namespace orvane::snapshot_format::detail {

namespace {

// Decodes the character at `pos` and moves past it; none (and one byte on) for a malformed one.
std::optional<char32_t> next_character(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t continuation = byte(pos + i);
    if ((continuation & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    value = (value << 6) | (continuation & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool has_non_whitespace(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = next_character(text, pos);
    if (!c || !is_white_space(*c)) return true;
  }
  return false;
}

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    auto b = static_cast<std::uint8_t>(text[pos]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are C2 80 .. C2 9F in UTF-8.
    if (b == 0xC2 && pos + 1 < text.size()) {
      auto next = static_cast<std::uint8_t>(text[pos + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace orvane::snapshot_format::detail
