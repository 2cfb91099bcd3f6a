#pragma once
// The stamp of a file state, from the reader's observation or from fstat: both give the same
// stamp for the same state, so the store can check that a file it copies is the one read.

#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/host-services/file_observation.hpp"

namespace orvane::persistence::state {

inline std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * 1'000'000'000 + nanoseconds;
}

inline content_contracts::FileStamp file_stamp(const host_services::FileObservation& seen) {
  return {static_cast<std::uint64_t>(seen.device), seen.inode, seen.size,
          nanoseconds(seen.modified.seconds, seen.modified.nanoseconds),
          nanoseconds(seen.changed.seconds, seen.changed.nanoseconds), seen.mode};
}

using content_contracts::file_stamp;

}  // namespace orvane::persistence::state
