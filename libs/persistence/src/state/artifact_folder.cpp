/*
 * Turns an artifact hash into a folder name by lowercasing the letters A to F.
 */
#include "orvane/persistence/state/artifact_folder.hpp"

#include <algorithm>
#include <cstddef>

namespace orvane::persistence::state {

std::string artifact_folder_name(std::string_view hash) {
  std::string name(hash);
  // A `v2-` prefix is skipped, so `v2-AB` becomes `v2-ab`.
  const std::size_t digits = name.starts_with("v2-") ? 3 : 0;
  std::transform(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(), name.begin() + static_cast<std::ptrdiff_t>(digits),
                 [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

}  // namespace orvane::persistence::state
