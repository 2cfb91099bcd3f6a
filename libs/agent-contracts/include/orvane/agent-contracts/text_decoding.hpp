#pragma once
// Tool output as text, as agent probes read what a tool prints.

#include <cstdint>
#include <span>
#include <string>

#include "orvane/base/utf8.hpp"

namespace orvane::agent_contracts {

// The bytes as UTF-8, every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Without leading and trailing Unicode White_Space.
using base::trim_white_space;

}  // namespace orvane::agent_contracts
