#pragma once
// The JSON5 reader: agents keep some of their configuration in JSON5 files (comments, trailing
// commas, single-quoted strings, unquoted keys, hexadecimal numbers, Infinity and NaN), and the
// code that edits them must first know whether a text is valid and what it holds.
//
// The grammar is the published JSON5 one, and the reader agrees with the reference reader of
// the JavaScript world on every text but these:
//  - a string escape that leaves a lone UTF-16 surrogate ("\uD800" not followed by a low
//    surrogate escape) is refused, since the result must be UTF-8;
//  - values nest at most `max_json5_nesting` levels deep;
//  - identifier letters are the Unicode categories of the linked utf8proc, which may be newer.
//
// What callers may rely on:
//  - The value is a `nlohmann::json`, whose objects are ordered by key bytes; where an object
//    repeats a key, the later member wins. Its compact text is `dump()`.
//  - An integer without fraction or exponent (decimal or hexadecimal) that fits 64 bits is an
//    unsigned integer, or a signed one when negative; "-0" and every other number is a double,
//    correctly rounded (Infinity and NaN included).
//  - The input must be UTF-8. Every failure has the code "invalid_json5" and a message with the
//    line and column of the fault. Nothing is bounded but the nesting: callers bound the size.
// Pure function; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::base {

inline constexpr std::string_view invalid_json5_code = "invalid_json5";
inline constexpr std::size_t max_json5_nesting = 512;

std::expected<nlohmann::json, Error> read_json5(std::string_view text);

// The white space the grammar allows between tokens: tab, line feed, vertical tab, form feed,
// carriage return, U+2028, U+2029, U+FEFF and the space separators (category Zs).
bool is_json5_white_space(std::uint32_t code_point);

}  // namespace orvane::base
