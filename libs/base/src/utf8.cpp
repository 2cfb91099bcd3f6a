#include "orvane/base/utf8.hpp"

#include <utf8proc.h>

namespace orvane::base {

bool next_code_point(std::string_view text, std::size_t& at, std::uint32_t& code_point) {
  if (at >= text.size()) return false;
  utf8proc_int32_t decoded = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                   static_cast<utf8proc_ssize_t>(text.size() - at), &decoded);
  if (length <= 0) return false;
  code_point = static_cast<std::uint32_t>(decoded);
  at += static_cast<std::size_t>(length);
  return true;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (!next_code_point(text, at, code_point)) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::base
