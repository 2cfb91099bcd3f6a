#pragma once
// Copies an open file's bytes into another: shared blocks (FICLONE) where the file system allows,
// else a copy in the kernel (copy_file_range), else through a buffer. Never a hard link.

#include <cstdint>
#include <vector>

#include "orvane/base/file_system.hpp"

namespace orvane::persistence::state::artifacts {

// The ways of copying the file system has refused so far: a caller copying many files keeps one,
// so that a refused way is tried once, not once per file.
struct CopyWays {
  bool clone = true;
  bool kernel_copy = true;
};

// `source_ended`: the source gave fewer than `size` bytes.
enum class CopyEnd { complete, source_ended };

// `buffer` is sized on first use and may be kept for the next file.
base::Result<CopyEnd, std::error_code> copy_file_bytes(const base::FileSystem& files, int from, int to,
                                                       std::uint64_t size, CopyWays& ways,
                                                       std::vector<std::uint8_t>& buffer);

}  // namespace orvane::persistence::state::artifacts
