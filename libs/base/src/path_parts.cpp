/*
 * Splits and judges paths and names purely as text, without touching the file system. One walker,
 * every_part, cuts at "/" and hands the pieces to a callback that can stop it; the functions on
 * whole paths build on it, adding their own rules for empty, "." and ".." parts.
 */
#include "orvane/base/path_parts.hpp"

#include <utility>

namespace orvane::base {
namespace {

// Calls `visit(part)` for every part between separators (empty ones too) until it answers false.
template <class Visit>
bool every_part(std::string_view path, Visit visit) {
  // The path "a//b" gives "a", "" and "b"; an empty path gives one empty part.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!visit(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Calls `take(part)` for every part `parts_below` keeps; false where it gives none.
template <class Take>
bool every_part_below(std::string_view path, Take take) {
  if (path.starts_with('/')) return false;
  bool first = true;
  return every_part(path, [&](std::string_view part) {
    if (part.empty()) return true;
    // Only the first non-empty part is leading: "./a" is refused, while "a/./b" gives "a" and "b".
    const bool leading = std::exchange(first, false);
    if (part == "..") return false;
    if (part == ".") return !leading;
    take(part);
    return true;
  });
}

}  // namespace

std::vector<std::string> lexical_components(std::string_view path) {
  std::vector<std::string> components;
  if (!path.empty() && path.front() == '/') components.emplace_back("/");
  every_part(path, [&](std::string_view part) {
    if (!part.empty() && !(part == "." && !components.empty())) components.emplace_back(part);
    return true;
  });
  return components;
}

// The parts are views into the text behind `path`, which must outlive them. An empty path succeeds
// with no parts.
std::optional<std::vector<std::string_view>> parts_below(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!every_part_below(path, [&](std::string_view part) { parts.push_back(part); })) return std::nullopt;
  return parts;
}

bool stays_below(std::string_view path) {
  return every_part_below(path, [](std::string_view) {});
}

bool is_plain_name(std::string_view name) {
  // The explicit length keeps the NUL in the search set; without it the literal would end there.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) ==
                                                                std::string_view::npos;
}

bool is_plain_relative_path(std::string_view path, EmptyParts empty_parts) {
  // is_plain_name rejects empty parts, so "", "/a", "a/" and "a//b" fail in this mode.
  if (empty_parts == EmptyParts::Refused)
    return every_part(path, [](std::string_view part) { return is_plain_name(part); });
  // Not empty and not rooted, so the first part is not empty and holds a name.
  return !path.empty() && path.front() != '/' &&
         every_part(path, [](std::string_view part) { return part.empty() || is_plain_name(part); });
}

bool is_identifier_name(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool has_parent_part(std::string_view path) {
  // The walk stops at the first "..", and the negation turns that into true; a part such as "a..b"
  // does not count.
  return !every_part(path, [](std::string_view part) { return part != ".."; });
}

}  // namespace orvane::base
