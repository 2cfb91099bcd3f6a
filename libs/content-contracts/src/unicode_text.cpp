#include "unicode_text.hpp"

#include <vector>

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

bool is_cased(utf8proc_int32_t c) {
  const auto category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT ||
         utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
}

bool is_case_ignorable(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: break;
  }
  // Apostrophes, full stops and colons that may sit inside a word.
  switch (c) {
    case 0x27: case 0x2e: case 0x3a: case 0xb7: case 0x387: case 0x55f: case 0x5f4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xfe13: case 0xfe52: case 0xfe55: case 0xff07: case 0xff0e: case 0xff1a:
      return true;
    default: return false;
  }
}

// Whether, skipping case-ignorable code points, the first code point met is cased.
template <typename Iterator>
bool cased_after_ignorables(Iterator begin, Iterator end) {
  while (begin != end && is_case_ignorable(*begin)) ++begin;
  return begin != end && is_cased(*begin);
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::vector<utf8proc_int32_t> code_points;
  code_points.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t code_point = 0;
    const auto length = decode(text, at, code_point);
    if (length <= 0) return std::string(text);  // callers pass valid UTF-8
    code_points.push_back(code_point);
    at += static_cast<std::size_t>(length);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const utf8proc_int32_t c = code_points[i];
    if (c == 0x130) {
      // The one unconditional lower-case mapping to two code points: İ -> i + combining dot.
      out += "i\xcc\x87";
    } else if (c == 0x3a3) {
      // Capital sigma ends a word as final sigma.
      const bool final = cased_after_ignorables(code_points.rbegin() + static_cast<std::ptrdiff_t>(code_points.size() - i),
                                                code_points.rend()) &&
                         !cased_after_ignorables(code_points.begin() + static_cast<std::ptrdiff_t>(i + 1), code_points.end());
      append(out, final ? 0x3c2 : 0x3c3);
    } else {
      append(out, utf8proc_tolower(c));
    }
  }
  return out;
}

}  // namespace orvane::content_contracts::detail
