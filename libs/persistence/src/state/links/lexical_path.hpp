#pragma once
// Lexical path components (`base::lexical_components`): a leading "/" is one component, empty
// components (repeated or trailing separators) and "." components after the first are dropped,
// ".." stays. Nothing is resolved and no link is followed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/path_parts.hpp"

namespace orvane::persistence::state {

using base::lexical_components;

// The last of `lexical_components(path)`, without making them all; none for a path without any.
inline std::optional<std::string_view> last_lexical_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") return part;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  // Only separators and "." parts: a leading "/" is kept, else a first "." is.
  if (!path.empty() && path.front() == '/') return std::string_view(path.data(), 1);
  if (path.find('.') != std::string_view::npos) return std::string_view(".");
  return std::nullopt;
}

// Component-wise equality of two paths under the rules above (the same text has the same ones).
inline bool same_lexical_path(const std::filesystem::path& left, const std::filesystem::path& right) {
  if (left.native() == right.native()) return true;
  return lexical_components(left.native()) == lexical_components(right.native());
}

// Whether `path.lexically_normal()` surely gives the same text: no repeated separator and no "."
// or ".." component (a leading and a trailing separator stay as they are). False for a few
// normal ones too ("//", ".", "..").
inline bool is_lexically_normal(std::string_view path) {
  std::size_t position = !path.empty() && path.front() == '/' ? 1 : 0;
  while (position < path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(position, end - position);
    if (part.empty() || part == "." || part == "..") return false;
    position = end + 1;
  }
  return true;
}

// The text of `path.lexically_normal()`, without taking apart a path that is normal already.
inline std::string lexically_normal_text(const std::filesystem::path& path) {
  if (is_lexically_normal(path.native())) return path.native();
  return path.lexically_normal().native();
}

}  // namespace orvane::persistence::state
