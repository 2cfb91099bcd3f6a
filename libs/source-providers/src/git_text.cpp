/*
 * Reads decimal fields from git output and tests saved revision texts by their characters alone,
 * reporting bad input through the return value.
 */
#include "git_text.hpp"

#include <algorithm>
#include <limits>

namespace orvane::source_providers::detail {

std::optional<std::uint64_t> parse_git_decimal(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap unnoticed: after
    // 1844674407370955161 a digit 5 still gives the 64-bit maximum, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<void, SourceAccessError> check_saved_revision(std::string_view revision) {
  const bool hex = std::all_of(revision.begin(), revision.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if ((revision.size() != 40 && revision.size() != 64) || !hex) {
    return std::unexpected(SourceAccessError::unsafe_content("saved source revision is not a Commit"));
  }
  return {};
}

}  // namespace orvane::source_providers::detail
