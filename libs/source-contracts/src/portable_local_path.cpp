/*
 * Turns a saved absolute path into a locator that is either relative to the home directory or kept
 * as written. Both paths are split into components and compared from the front, and what follows
 * the home part is joined again with single slashes. A saved path that is not absolute or holds
 * ".." is refused.
 */
#include "orvane/source-contracts/portable_local_path.hpp"

#include <vector>

namespace orvane::source_contracts {

namespace {

// Path components as a POSIX parser reads them: repeated "/" and "." do not count.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound is inclusive, and at the last part the clamped `end` equals the size, so `start`
  // moves past it and the loop stops. "/a//b/." yields "a" and "b".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

SourceProviderError invalid_saved_configuration() {
  return SourceProviderError("invalid_saved_configuration", "saved source configuration cannot be represented safely",
                             /*retryable=*/false);
}

std::string home_relative_path_text(std::string_view remainder) {
  std::string text;
  for (std::string_view part : components(remainder)) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

std::expected<PortableLocator, SourceProviderError> portable_local_locator(std::string_view saved_path,
                                                                          std::string_view home) {
  if (!saved_path.starts_with('/')) return std::unexpected(invalid_saved_configuration());
  const auto path_parts = components(saved_path);
  for (std::string_view part : path_parts) {
    if (part == "..") return std::unexpected(invalid_saved_configuration());
  }
  const auto home_parts = components(home);
  // A home that is not a plain absolute path cannot contain anything.
  bool home_usable = home.starts_with('/');
  for (std::string_view part : home_parts) home_usable = home_usable && part != "..";
  // A home of "/" has no components, so "/srv/x" counts as under it and becomes "srv/x".
  bool under_home = home_usable && path_parts.size() >= home_parts.size();
  // Comparing whole components keeps "/home/alice" from matching a home of "/home/al", which a
  // plain text prefix test would accept.
  for (std::size_t i = 0; under_home && i < home_parts.size(); ++i) under_home = path_parts[i] == home_parts[i];
  if (!under_home) {
    return PortableLocator::OriginalAbsolute{std::string(portable_platform), std::string(saved_path)};
  }
  // Stays empty when the saved path is the home directory itself.
  std::string relative;
  for (std::size_t i = home_parts.size(); i < path_parts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += path_parts[i];
  }
  return PortableLocator::HomeRelative{std::move(relative)};
}

}  // namespace orvane::source_contracts
