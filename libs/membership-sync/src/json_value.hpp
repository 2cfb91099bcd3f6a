#pragma once
// JSON helpers of the merge and the resolutions: value equality that keeps integers and
// floating-point numbers apart, and RFC 6901 pointers.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::membership_sync::json_value {

// Same type; objects with the same keys and equal members; arrays element by element; numbers
// by value within one representation (1 and 1.0 differ; signed and unsigned integers compare by
// value; 0.0 and -0.0 differ, as their written forms do).
bool equal(const nlohmann::json& a, const nlohmann::json& b);
bool equal(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b);

// One reference token: "~" becomes "~0", then "/" becomes "~1".
std::string escape_token(std::string_view key);
// The reverse: "~1" becomes "/", then "~0" becomes "~".
std::string unescape_token(std::string_view token);

// The value a pointer names inside a document, or nothing when it names nothing (a missing
// member, an array index out of range or not in canonical decimal form, a text that is not a
// pointer).
const nlohmann::json* resolve(const nlohmann::json& document, std::string_view pointer);
nlohmann::json* resolve(nlohmann::json& document, std::string_view pointer);

// The compact text the unions sort by (keys in byte order).
std::string compact_text(const nlohmann::json& value);

}  // namespace orvane::membership_sync::json_value
