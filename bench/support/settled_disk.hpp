#pragma once
// For benchmarks that time work on the disk: flushes the file system holding a folder, so that
// what the set-up (or the last iteration's tear-down) left dirty or queued for discard is
// written before the timed part starts, not charged to whichever side runs next.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace orvane::bench {

inline bool settle_file_system(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::syncfs(fd) == 0;
  ::close(fd);
  return flushed;
}

}  // namespace orvane::bench
