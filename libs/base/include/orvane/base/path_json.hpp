#pragma once
// A path in a stored JSON record without losing a byte. A path that is UTF-8 is written as its
// text, as every stored record writes paths; any other path (a name the user chose, in a legacy
// encoding) is written as {"path_bytes": "<lowercase hex of its bytes>"}. A reader that only
// knows the text form refuses the object instead of reading some other path.

#include <expected>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::base {

nlohmann::ordered_json byte_preserving_path_value(const std::filesystem::path& path);

// Either form; "invalid_path_value" for anything else (an odd or non-hex digit count, a NUL
// byte, an object with other keys).
std::expected<std::filesystem::path, Error> path_from_byte_preserving_value(const nlohmann::json& value);

}  // namespace orvane::base
