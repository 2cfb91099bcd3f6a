/*
 * Decides from the text alone whether a path is absolute, and joins or splits paths by one shared
 * separator test, without asking the host.
 */
#include "orvane/extension-sdk/host_paths.hpp"

namespace orvane::extension_sdk {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool has_windows_root(std::string_view path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  // A third backslash rules the path out, so "\\\server" is no UNC root.
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

bool is_absolute_host_path(std::string_view path) { return path.starts_with('/') || has_windows_root(path); }

std::string join_host_path(std::string_view base, std::string_view relative, bool windows_rules) {
  if (is_absolute_host_path(relative)) return std::string(relative);
  std::string out(base);
  const char separator = windows_rules ? '\\' : '/';
  // An empty base gets no separator: "a" would otherwise turn into the absolute "/a".
  if (!out.empty() && !is_separator(out.back()) && !relative.empty()) out += separator;
  for (char c : relative) out += (windows_rules && c == '/') ? '\\' : c;
  return out;
}

bool has_component(std::string_view path, std::string_view name) {
  std::size_t start = 0;
  // `<=` lets the empty component after a trailing separator be compared too.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace orvane::extension_sdk
