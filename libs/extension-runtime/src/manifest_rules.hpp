#pragma once
// Shared rules of manifest texts: dotted identifiers and relative paths below home.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::extension_runtime {

// At most 128 bytes; segments split at '.', each non-empty and made of a-z, 0-9 and '-'.
bool is_dotted_identifier(std::string_view text);

// The ordinary components of a relative path below home, or nothing when the text is empty,
// absolute, starts with a "." component or holds a ".." component. Repeated separators, a
// trailing separator and later "." components are dropped; the backslash is an ordinary byte.
std::optional<std::vector<std::string>> relative_path_components(std::string_view text);

// Whether `path` equals `base` or lies below it, compared component by component.
bool lies_at_or_below(const std::vector<std::string>& path, const std::vector<std::string>& base);

}  // namespace orvane::extension_runtime
