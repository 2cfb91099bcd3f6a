/*
 * Groups scanned members into batches for a progress reporter and works out how many workers a
 * scan may use. push collects members and sends a batch when one is due; flush sends what is left,
 * with the running total. The emitter does no locking of its own, so calls on one emitter must not
 * overlap.
 */
#include "orvane/source-providers/progress.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "orvane/base/try.hpp"

namespace orvane::source_providers {

using source_contracts::ProviderProgressBatch;
using source_contracts::ProviderProgressPhase;
using source_contracts::SourceProviderError;

ProgressBatchEmitter::ProgressBatchEmitter(std::shared_ptr<source_contracts::SourceProviderProgressReporter> reporter,
                                           std::string provider_key, std::string name, std::string locator, Now now)
    : reporter_(std::move(reporter)),
      provider_key_(std::move(provider_key)),
      name_(std::move(name)),
      locator_(std::move(locator)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })) {
  pending_.reserve(source_contracts::max_progress_batch_members);
}

std::expected<void, SourceProviderError> ProgressBatchEmitter::push(std::string name, std::string relative_path,
                                                                    std::optional<std::string> description) {
  ++discovered_;
  pending_.push_back({std::move(name), std::move(relative_path), std::move(description)});
  const auto now = now_();
  if (!batch_started_) batch_started_ = now;
  // The very first member goes out at once, later ones when the batch is full or old enough. Age
  // counts from the batch's first member and is tested only here, so a caller must flush at the
  // end or the last members stay unsent.
  const bool due = discovered_ == 1 || pending_.size() >= source_contracts::max_progress_batch_members ||
                   now - *batch_started_ >= progress_batch_age;
  if (!due) return {};
  return flush(ProviderProgressPhase::Scanning, {});
}

std::expected<void, SourceProviderError> ProgressBatchEmitter::flush(ProviderProgressPhase phase,
                                                                     std::vector<SourceProviderError> errors) {
  ProviderProgressBatch batch;
  batch.provider_key = provider_key_;
  batch.name = name_;
  batch.locator = locator_;
  // The members leave pending_ before the report, so a failed report does not send them again
  // later.
  batch.members = std::exchange(pending_, {});
  pending_.reserve(source_contracts::max_progress_batch_members);
  batch.diagnostics = std::move(errors);
  // This is the total so far, not the batch size: after batches of 1 and 3 members the second one
  // says 4.
  batch.discovered = discovered_;
  batch.phase = phase;
  ORVANE_TRY_VOID(reporter_->report(std::move(batch)));
  batch_started_.reset();
  return {};
}

// Drops unsent members, though the total still counts them. The reporter's own failure is ignored
// because there is already an error to tell.
void ProgressBatchEmitter::fail(const SourceProviderError& error) {
  pending_.clear();
  const auto phase = error.code() == "cancelled" ? ProviderProgressPhase::Cancelled : ProviderProgressPhase::Failed;
  (void)flush(phase, {error});
}

std::size_t worker_count(std::size_t tasks, std::size_t requested) {
  if (tasks == 0) return 0;
  // The processors this process may run on (a container or an affinity mask may allow fewer
  // than the machine has).
  std::size_t machine = std::thread::hardware_concurrency();
  // The fixed-size set can be too small for a machine with very many processors; the call then
  // fails and the thread library's figure stays.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) machine = static_cast<std::size_t>(CPU_COUNT(&allowed));
  // hardware_concurrency may return 0 when it cannot tell. With 10 tasks, 4 requested and 2
  // processors the answer is 2; a request of 0 counts as 1.
  machine = std::max<std::size_t>(1, machine);
  return std::min({machine, std::max<std::size_t>(1, requested), tasks});
}

}  // namespace orvane::source_providers
