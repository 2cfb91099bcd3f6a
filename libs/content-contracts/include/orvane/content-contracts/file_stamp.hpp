#pragma once
// The stamp of a file state from `fstat`: the same stamp that a reader's observation of that state gives.

#include <sys/stat.h>

#include <cstdint>

#include "orvane/content-contracts/file_content_bundle.hpp"

namespace orvane::content_contracts {

inline FileStamp file_stamp(const struct stat& seen) {
  const auto nanoseconds = [](const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino),
          static_cast<std::uint64_t>(seen.st_size), nanoseconds(seen.st_mtim), nanoseconds(seen.st_ctim),
          static_cast<std::uint32_t>(seen.st_mode)};
}

}  // namespace orvane::content_contracts
