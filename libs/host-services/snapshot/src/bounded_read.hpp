#pragma once
// Reading the small state files of sync (journal, activity records) with a size bound.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <string>

namespace orvane::host_services::snapshot_files {

// Up to `limit` + 1 bytes from the descriptor, so a caller sees that a file grew past the bound
// after its size was checked. A failure is the errno value.
inline std::expected<std::string, int> read_at_most(int fd, std::size_t limit) {
  std::string text(limit + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  return text;
}

}  // namespace orvane::host_services::snapshot_files
