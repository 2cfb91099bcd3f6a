#pragma once
// Enumerations written as texts: the text of member i stands at index i of a table.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::base {

// The member whose text is `text`, looking only at the first `accepted` entries of the table.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text,
                                   std::size_t accepted = N) {
  for (std::size_t i = 0; i < accepted && i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace orvane::base
