#pragma once
// For tests whose many data folders are made and removed again per step (fault and crash sweeps):
// the machine's memory-backed folder when it has a writable one, else empty (the system's temporary
// folder). On a disk mounted with discard, the removals and flushes of those folders took most of
// such a test's time; what the sweeps check (a faulty file system's failed calls, what a killed
// process left behind) does not depend on the disk below.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

inline std::filesystem::path memory_backed_folder() {
  const std::filesystem::path shared_memory("/dev/shm");
  const bool writable = real_file_system()->faccessat(AT_FDCWD, shared_memory, W_OK | X_OK, 0).has_value();
  return writable ? shared_memory : std::filesystem::path();
}

}  // namespace orvane::base
