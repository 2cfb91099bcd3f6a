#pragma once
// The canonical JSON text of a value without the size bound of written documents: for hashing a
// value whatever its size (confirmation tokens of large libraries), never for a file that a
// strict reader will read back.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::base {

// The bytes `canonical_json` writes, with no upper bound; refuses what it refuses otherwise.
std::expected<std::string, Error> canonical_json_unbounded(const nlohmann::json& value);
std::expected<std::string, Error> canonical_json_unbounded(const nlohmann::ordered_json& value);

}  // namespace orvane::base
