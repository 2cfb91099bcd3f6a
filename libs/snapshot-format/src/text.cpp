/*
 * Looks for control characters by scanning the UTF-8 bytes.
 */
#include "text.hpp"

#include <cstdint>

namespace orvane::snapshot_format::detail {

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for values below 0x20.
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
