#pragma once
// The SHA-256 of large files this process has hashed, by the stamp each had when it was read: one
// operation observes a working folder or an agent's folder several times over (to copy it, to
// check it, to prune beside it), and a file of hundreds of megabytes costs about a second a reading. A
// file whose stamp (device, inode, size, times, mode) is still the one it was read under holds the
// same bytes, except where a write landed within the file system clock's tick of that reading;
// such a file is not remembered until its stamp is older than that tick.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "orvane/base/sha256.hpp"
#include "orvane/host-services/file_observation.hpp"

namespace orvane::persistence::state {

class FileDigestMemo {
public:
  // Smaller files are read again: their reading costs less than a wrong memory would.
  static constexpr std::uint64_t smallest_remembered = 1 << 20;
  // Enough for the large files of one operation; past it those held are forgotten.
  static constexpr std::size_t most_held = 256;
  // Wider than any file system clock's tick: a change stamped in the tick of a reading would not
  // change the stamp that reading saw.
  static constexpr std::chrono::milliseconds racy_window{100};

  // The one of this process.
  static FileDigestMemo& shared() {
    static FileDigestMemo memo;
    return memo;
  }

  std::optional<base::Sha256Digest> recall(const host_services::FileObservation& seen) const {
    if (seen.size < smallest_remembered) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(key_of(seen));
    if (found == held_.end()) return std::nullopt;
    return found->second;
  }

  // `read_started` is when the reading of the file began, on the clock the file system stamps with.
  void remember(const host_services::FileObservation& seen, const base::Sha256Digest& digest,
                std::chrono::system_clock::time_point read_started) {
    if (seen.size < smallest_remembered) return;
    // A write after the reading began is stamped no earlier than that less one tick.
    const auto racy_from = read_started - racy_window;
    if (time_of(seen.changed) >= racy_from || time_of(seen.modified) >= racy_from) return;
    const std::lock_guard lock(mutex_);
    if (held_.size() >= most_held) held_.clear();
    held_.insert_or_assign(key_of(seen), digest);
  }

private:
  using Key = std::tuple<std::int64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t,
                         std::int64_t, std::uint32_t>;
  static Key key_of(const host_services::FileObservation& seen) {
    return {seen.device,          seen.inode,    seen.size, seen.modified.seconds, seen.modified.nanoseconds,
            seen.changed.seconds, seen.changed.nanoseconds, seen.mode};
  }
  static std::chrono::system_clock::time_point time_of(const host_services::FileTime& time) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds)));
  }

  mutable std::mutex mutex_;
  std::map<Key, base::Sha256Digest> held_;
};

}  // namespace orvane::persistence::state
