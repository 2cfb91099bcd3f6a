#pragma once
// Turning a captured output into text to show: UTF-8 with each ill-formed sequence (the longest
// prefix of a valid one, else one byte) replaced by one U+FFFD, surrounding whitespace (Unicode
// White_Space, not only ASCII) removed, and optionally cut to a number of characters.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::host_services {

std::string lossy_utf8(std::span<const std::uint8_t> bytes);
std::string_view trim_whitespace(std::string_view text);
// The first `characters` code points of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t characters);

// lossy_utf8, trimmed, cut to `characters` code points.
std::string output_excerpt(std::span<const std::uint8_t> bytes, std::size_t characters);

}  // namespace orvane::host_services
