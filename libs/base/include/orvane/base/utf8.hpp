#pragma once
// UTF-8 checks and small text helpers that names, paths and documents share, over utf8proc.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `text[at]` into `code_point` and advances `at` past it;
// false (with `at` unchanged) when the bytes there are not a well-formed sequence.
bool next_code_point(std::string_view text, std::size_t& at, std::uint32_t& code_point);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The Unicode White_Space property (what trimming removes): tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(std::uint32_t code_point);

// Without leading and trailing White_Space code points. Trimming stops at a byte that is not
// well-formed UTF-8, so such a byte is never removed.
std::string_view trim_white_space(std::string_view text);

// Empty, or made only of White_Space code points. Text that is not UTF-8 is never blank.
bool is_blank(std::string_view text);

// True when some character is a control character: below U+0020 or in U+007F..U+009F.
bool has_control_character(std::string_view text);

// Whether a control character begins at byte `at` of `text`: a byte below 0x20 or 0x7F, or
// U+0080..U+009F, which UTF-8 writes C2 80 .. C2 9F. Inline for the rules that look at each byte
// of a name once for several things.
inline bool control_character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f) return true;
  if (byte != 0xc2 || at + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9f;
}

}  // namespace orvane::base
