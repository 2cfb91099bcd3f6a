/*
 * A mutex and condition variable guard one queue, which senders fill and receivers drain in order.
 * Closing is permanent: later sends are dropped, while events already queued can still be
 * received.
 */
#include "orvane/git-contracts/git_prerequisite_capability.hpp"

namespace orvane::git_contracts {

void GitStartupEventReceiver::send(const GitStartupEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(event);
  }
  // Notifying after the lock is released lets a woken receiver take the mutex without first
  // blocking on the sender.
  ready_.notify_all();
}

void GitStartupEventReceiver::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<GitStartupEvent> GitStartupEventReceiver::receive() {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wake-ups and returns at once if an event or the close came
  // before the wait.
  ready_.wait(lock, [&] { return !events_.empty() || closed_; });
  if (events_.empty()) return std::nullopt;
  GitStartupEvent event = events_.front();
  events_.pop_front();
  return event;
}

std::optional<GitStartupEvent> GitStartupEventReceiver::receive_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !events_.empty() || closed_; });
  // Empty here means the time ran out or the channel closed; the caller cannot tell which.
  if (events_.empty()) return std::nullopt;
  GitStartupEvent event = events_.front();
  events_.pop_front();
  return event;
}

std::optional<GitStartupEvent> GitStartupEventReceiver::try_receive() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  GitStartupEvent event = events_.front();
  events_.pop_front();
  return event;
}

}  // namespace orvane::git_contracts
