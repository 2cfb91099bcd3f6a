#pragma once
// Small tests on UTF-8 text that the path and validation rules share.

#include <string_view>

#include "orvane/base/utf8.hpp"

namespace orvane::snapshot_format::detail {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
using base::is_valid_utf8;

// True when some character is not Unicode white space (the White_Space property).
// Bytes that do not decode count as characters that are not white space.
bool has_non_whitespace(std::string_view text);

// True when some character is below U+0020 or in U+007F..U+009F.
bool has_control_character(std::string_view text);

}  // namespace orvane::snapshot_format::detail
