#pragma once
// Small tests on UTF-8 text that the path and validation rules share.

#include <string_view>

#include "orvane/base/utf8.hpp"

namespace orvane::snapshot_format::detail {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
using base::is_valid_utf8;

// Empty or only Unicode white space (the White_Space property); text that is not UTF-8 is
// never blank.
using base::is_blank;

// True when some character is below U+0020 or in U+007F..U+009F.
using base::has_control_character;
using base::control_character_at;

}  // namespace orvane::snapshot_format::detail
