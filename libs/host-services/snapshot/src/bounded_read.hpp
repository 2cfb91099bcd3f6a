#pragma once
// Reading the small state files of sync (journal, activity records) with a size bound.

#include <cstddef>
#include <expected>
#include <string>

#include "orvane/base/file_system.hpp"

namespace orvane::host_services::snapshot_files {

// Up to `limit` + 1 bytes from the descriptor, so a caller sees that a file grew past the bound
// after its size was checked. A failure is the errno value.
inline std::expected<std::string, int> read_at_most(int fd, std::size_t limit) {
  auto text = base::real_file_system()->read_bounded(fd, limit);
  if (!text) return std::unexpected(text.error().value());
  return std::move(*text);
}

}  // namespace orvane::host_services::snapshot_files
