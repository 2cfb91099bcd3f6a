#pragma once
// Steps of an import that touch folders of their own (an artifact, a skill's working folder, one
// agent link) and so run side by side on a few threads once there are enough of them: the file
// system makes, copies and links in separate folders at once.

#include <atomic>
#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
#include <vector>

#include "orvane/base/thread_start.hpp"
#include "orvane/sync-contracts/port_errors.hpp"

namespace orvane::persistence::snapshot::snapshot_import::parallel {

inline constexpr std::size_t shared_floor = 64;
inline constexpr unsigned most_threads = 4;

// The threads that share `count` steps; one where an observer watches them in order.
inline unsigned threads_for(std::size_t count, bool observed = false) {
  return observed ? 1u : base::sharing_threads(count, shared_floor, most_threads);
}

// `step(index)` for every index below `count` on `threads` threads, stopping at the first failure.
// The answer is the first failure in index order; what was done beside it is the caller's to undo,
// as its journal names every step.
template <typename Step, typename Error = typename std::invoke_result_t<Step&, std::size_t>::error_type>
std::expected<void, Error> each_index(std::size_t count, unsigned threads, Step step) {
  std::vector<std::optional<Error>> failures(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  base::run_slots(threads, [&](unsigned) {
    for (std::size_t index = next++; index < count && !failed; index = next++) {
      if (auto done = step(index); !done) {
        failures[index] = std::move(done).error();
        failed = true;
      }
    }
  });
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace orvane::persistence::snapshot::snapshot_import::parallel
