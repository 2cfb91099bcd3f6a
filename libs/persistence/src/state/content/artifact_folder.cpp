/*
 * Builds folder names and staging paths from a hash, a content root or an operation id, without
 * touching the disk.
 */
#include "state/content/artifact_folder.hpp"

#include <algorithm>
#include <cstddef>

namespace orvane::persistence::state {

std::string artifact_folder_name(std::string_view hash) {
  std::string name(hash);
  // Conversion starts after a `v2-` prefix, or at the first character without one; characters
  // outside A to F stay unchanged.
  const std::size_t digits = name.starts_with("v2-") ? 3 : 0;
  std::transform(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(), name.begin() + static_cast<std::ptrdiff_t>(digits),
                 [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

std::filesystem::path staging_root(const std::filesystem::path& content_root) { return content_root / ".staging"; }

std::filesystem::path staged_modes_path(const std::filesystem::path& content_root, std::string_view operation_id) {
  return content_root / ".file-modes" / ".staging" / std::string(operation_id);
}

}  // namespace orvane::persistence::state
