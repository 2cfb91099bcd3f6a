#pragma once
// The Unicode helpers that names and paths need, over utf8proc.

#include <string>
#include <string_view>

#include "orvane/base/utf8.hpp"

namespace orvane::content_contracts::detail {

using base::is_valid_utf8;
using base::to_valid_utf8;
using base::trim_white_space;
// Full lower-case mapping of valid UTF-8 text.
std::string to_lower(std::string_view text);

}  // namespace orvane::content_contracts::detail
