#pragma once
// The cancellation flag of one source operation: a cheap copyable handle to one shared flag,
// false when made, which only ever goes to true. Every copy sees the same flag. Safe to use
// from any thread; no lock is taken (cancel stores with release, is_cancelled loads with
// acquire). Providers poll it at their own checkpoints; nothing interrupts them.

#include <atomic>
#include <memory>

namespace orvane::source_contracts {

class SourceCancellationToken {
public:
  SourceCancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }
  // The shared flag itself, for a process runner that stops its child once it is set.
  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }

private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace orvane::source_contracts
