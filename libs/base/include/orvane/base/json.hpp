#pragma once
// The two JSON disciplines every strict document goes through:
//  - canonical_json writes a value as one exact byte string (keys in byte order, two-space
//    indentation, a trailing line feed, at most 1 MiB), so equal values give equal bytes;
//  - strict_json reads a document and refuses anything ambiguous: a key repeated in one object,
//    a number that is not finite, nesting above 127 levels, text after the value, a document
//    above the size bound.
// Failures carry the code "invalid_json" or "metadata_too_large" and nothing else.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::base {

inline constexpr std::size_t max_json_document_bytes = 1'048'576;
inline constexpr std::size_t max_json_nesting = 127;

inline constexpr std::string_view invalid_json_code = "invalid_json";
inline constexpr std::string_view metadata_too_large_code = "metadata_too_large";

// Canonical bytes of a value. Object keys are written in byte order whatever the input's order.
// Refuses ("invalid_json") what the strict reader would refuse to read back: a string or key that
// is not UTF-8, a non-finite number, nesting above 127 levels.
std::expected<std::string, Error> canonical_json(const nlohmann::json& value);
std::expected<std::string, Error> canonical_json(const nlohmann::ordered_json& value);

// Compact bytes of a value: no whitespace and no trailing line feed; object members in the
// value's own order (insertion order for ordered_json, byte order for json); strings and numbers
// exactly as canonical_json writes them. Refuses ("invalid_json") text that is not UTF-8, a
// non-finite number and nesting above 127 levels. No size bound.
std::expected<std::string, Error> compact_json(const nlohmann::ordered_json& value);
std::expected<std::string, Error> compact_json(const nlohmann::json& value);

// Appends `utf8_text`, which must be UTF-8, as a JSON string with the escapes both writers above
// and the JSON library's own use: the quote, the backslash and the control characters; every other
// byte as it is. For writers that build a known record's text directly.
void append_json_string(std::string& out, std::string_view utf8_text);
// The same for text that may not be UTF-8, checked as it is written (one pass instead of two):
// false, with `out` as it was, when it is not.
bool append_json_string_if_utf8(std::string& out, std::string_view text);

// Reads exactly one JSON value. Integers that fit stay unsigned (or signed when negative);
// every other number is a double. Objects come back with keys in byte order.
// `max_bytes` is the size bound, tested before parsing.
std::expected<nlohmann::json, Error> strict_json(std::string_view document,
                                                 std::size_t max_bytes = max_json_document_bytes);

// Same guarantees, but keeps each object's keys in document order (for records whose
// readers report the first offending key in the order it was written).
std::expected<nlohmann::ordered_json, Error> strict_json_ordered(
    std::string_view document, std::size_t max_bytes = max_json_document_bytes);

// Orders the keys of every object at every depth by their bytes; arrays keep their order.
nlohmann::json sort_keys(const nlohmann::ordered_json& value);

// The canonical text of a non-integer number: the shortest digits that read back to the same
// double, positional when 1e-5 <= |x| < 1e16 (always with a fraction), otherwise with a
// lowercase exponent and no plus sign. Zero is "0.0" or "-0.0". Not defined for NaN or infinity.
std::string format_json_double(double value);

}  // namespace orvane::base
