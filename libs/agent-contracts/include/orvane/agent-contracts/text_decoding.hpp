#pragma once
// Tool output as text: bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD,
// as agent probes read what a tool prints.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::agent_contracts {

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Without leading and trailing white space (ASCII and Unicode spaces of one byte sequence).
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::agent_contracts
