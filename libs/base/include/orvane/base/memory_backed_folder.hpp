#pragma once
// For tests whose many data folders are made and removed again per step (fault and crash sweeps):
// the machine's memory-backed folder when it has a writable one, else empty (the system's temporary
// folder). On a disk mounted with discard, the removals and flushes of those folders took most of
// such a test's time; what the sweeps check (a faulty file system's failed calls, what a killed
// process left behind) does not depend on the disk below.

#include <unistd.h>

#include <filesystem>

namespace orvane::base {

inline std::filesystem::path memory_backed_folder() {
  const std::filesystem::path shared_memory("/dev/shm");
  return ::access(shared_memory.c_str(), W_OK | X_OK) == 0 ? shared_memory : std::filesystem::path();
}

}  // namespace orvane::base
