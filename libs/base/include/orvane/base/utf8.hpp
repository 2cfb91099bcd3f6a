#pragma once
// UTF-8 checks that names, paths and documents share.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `text[at]` into `code_point` and advances `at` past it;
// false (with `at` unchanged) when the bytes there are not a well-formed sequence.
bool next_code_point(std::string_view text, std::size_t& at, std::uint32_t& code_point);

}  // namespace orvane::base
