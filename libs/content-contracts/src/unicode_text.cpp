#include "unicode_text.hpp"

#include <utf8proc.h>

namespace orvane::content_contracts::detail {

namespace {

// Decodes one code point at `text[at]`; returns its length, or a negative value when invalid.
utf8proc_ssize_t decode(std::string_view text, std::size_t at, utf8proc_int32_t& code_point) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                          static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
}

void append(std::string& out, utf8proc_int32_t code_point) {
  utf8proc_uint8_t buffer[4];
  const auto length = utf8proc_encode_char(code_point, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_white_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t code_point = 0;
    const auto length = decode(text, at, code_point);
    if (length <= 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t code_point = 0;
    const auto length = decode(text, at, code_point);
    if (length <= 0) {
      append(out, 0xfffd);
      ++at;
    } else {
      out.append(text.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t code_point = 0;
    const auto length = decode(text, begin, code_point);
    if (length <= 0 || !is_white_space(code_point)) break;
    begin += static_cast<std::size_t>(length);
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    utf8proc_int32_t code_point = 0;
    const auto length = decode(text, start, code_point);
    if (length <= 0 || static_cast<std::size_t>(length) != end - start || !is_white_space(code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t code_point = 0;
    const auto length = decode(text, at, code_point);
    if (length <= 0) {
      out += text[at];
      ++at;
      continue;
    }
    at += static_cast<std::size_t>(length);
    if (code_point == 0x130) {
      // The one unconditional lower-case mapping to two code points: İ -> i + combining dot.
      out += "i\xcc\x87";
    } else {
      append(out, utf8proc_tolower(code_point));
    }
  }
  return out;
}

}  // namespace orvane::content_contracts::detail
