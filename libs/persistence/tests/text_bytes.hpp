#pragma once
// File contents written in tests as text.

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::persistence::testing {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace orvane::persistence::testing
