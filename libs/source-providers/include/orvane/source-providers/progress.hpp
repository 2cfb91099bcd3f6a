#pragma once
// Progress of long scans, and the task queue that shares scan work between threads.
//
// `ProgressBatchEmitter` gathers the members found in one source into batches for the
// operation's reporter: the very first member at once, then whenever 50 members wait or the
// open batch is 100 ms old. It has no timer: its owner reads `batch_started` and flushes in
// phase "scanning" once the batch is old enough, and ends the scan with exactly one "completed"
// flush or one `fail`. An emitter belongs to one thread at a time.
//
// `BoundedTaskQueue` hands its tasks out last first to any number of worker threads, and hands
// out nothing once the operation's token is set. Copies share one list.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::source_providers {

inline constexpr std::chrono::milliseconds progress_batch_age{100};

class ProgressBatchEmitter {
public:
  using Clock = std::chrono::steady_clock;
  // Tests hand in their own clock; by default the steady clock.
  using Now = std::function<Clock::time_point()>;

  ProgressBatchEmitter(std::shared_ptr<source_contracts::SourceProviderProgressReporter> reporter,
                       std::string provider_key, std::string name, std::string locator, Now now = {});

  // Adds one member; flushes in phase "scanning" when it is the first member ever, when 50 wait,
  // or when the open batch is 100 ms old. Returns the reporter's refusal.
  std::expected<void, source_contracts::SourceProviderError> push(std::string name, std::string relative_path,
                                                                  std::optional<std::string> description);
  // Hands every pending member to the reporter in one batch. On a refusal the members are gone
  // and `batch_started` is kept.
  std::expected<void, source_contracts::SourceProviderError> flush(
      source_contracts::ProviderProgressPhase phase, std::vector<source_contracts::SourceProviderError> errors);
  // Drops the pending members and reports the error alone, in phase "cancelled" when its code is
  // "cancelled" and "failed" otherwise. A refusal is ignored.
  void fail(const source_contracts::SourceProviderError& error);

  std::optional<Clock::time_point> batch_started() const { return batch_started_; }
  std::size_t pending() const { return pending_.size(); }
  std::uint64_t discovered() const { return discovered_; }
  Clock::time_point now() const { return now_(); }

private:
  std::shared_ptr<source_contracts::SourceProviderProgressReporter> reporter_;
  std::string provider_key_;
  std::string name_;
  std::string locator_;
  Now now_;
  std::vector<source_contracts::ProviderProgressMember> pending_;
  std::optional<Clock::time_point> batch_started_;
  std::uint64_t discovered_ = 0;
};

// The smallest of the machine's parallelism (at least 1), `requested` (raised to 1) and
// `tasks`; 0 without tasks.
std::size_t worker_count(std::size_t tasks, std::size_t requested);

template <typename Task>
class BoundedTaskQueue {
public:
  explicit BoundedTaskQueue(std::vector<Task> tasks) : state_(std::make_shared<State>()) {
    state_->tasks = std::move(tasks);
  }

  std::size_t worker_count(std::size_t requested) const {
    std::lock_guard lock(state_->mutex);
    return source_providers::worker_count(state_->tasks.size(), requested);
  }

  // The last task still queued, or nothing once the queue is empty or the token is set.
  std::optional<Task> next(const source_contracts::SourceCancellationToken& cancellation) const {
    if (cancellation.is_cancelled()) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (cancellation.is_cancelled() || state_->tasks.empty()) return std::nullopt;
    Task task = std::move(state_->tasks.back());
    state_->tasks.pop_back();
    return task;
  }

private:
  struct State {
    std::mutex mutex;
    std::vector<Task> tasks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvane::source_providers
