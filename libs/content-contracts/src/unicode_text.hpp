#pragma once
// The Unicode helpers that names and paths need, over utf8proc.

#include <string>
#include <string_view>

#include "orvane/base/utf8.hpp"

namespace orvane::content_contracts::detail {

using base::is_valid_utf8;
// The text with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// Without leading and trailing White_Space code points. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);
// Full lower-case mapping of valid UTF-8 text.
std::string to_lower(std::string_view text);

}  // namespace orvane::content_contracts::detail
