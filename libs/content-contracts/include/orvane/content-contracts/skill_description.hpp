#pragma once
// The description of a skill, read from the YAML front matter of its SKILL.md.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::content_contracts {

inline constexpr std::size_t max_skill_description_bytes = 65'536;
// Front matter above this size is not read at all (the description is absent).
inline constexpr std::size_t max_front_matter_bytes = 1'048'576;

// The string under "description" in the first front-matter block ("---" up to "---" or "..."),
// unchanged; absent when there is no block, the YAML does not parse, the value is not a string,
// is blank, or is longer than 65,536 bytes. Never fails.
std::optional<std::string> parse_skill_description(std::string_view manifest);

}  // namespace orvane::content_contracts
