#pragma once
// A bounded multi-producer, single-consumer channel. Producers never block: a full channel
// answers `Full` and they retry. It is closed for the consumer once every producer is done and
// it is empty, and for the producers once the consumer is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace orvane::source_providers::detail {

template <typename T>
class BoundedChannel {
public:
  enum class SendStatus { Sent, Full, Disconnected };
  enum class ReceiveStatus { Received, TimedOut, Closed };

  BoundedChannel(std::size_t capacity, std::size_t senders) : capacity_(capacity < 1 ? 1 : capacity), senders_(senders) {}

  // Moves from `value` only when it was sent.
  SendStatus try_send(T& value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return SendStatus::Disconnected;
      if (queue_.size() >= capacity_) return SendStatus::Full;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return SendStatus::Sent;
  }

  void sender_done() {
    {
      std::lock_guard lock(mutex_);
      if (senders_ > 0) --senders_;
    }
    ready_.notify_one();
  }

  ReceiveStatus receive_for(std::chrono::nanoseconds timeout, T& out) {
    std::unique_lock lock(mutex_);
    const bool ready = ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return ReceiveStatus::Received;
    }
    return ready ? ReceiveStatus::Closed : ReceiveStatus::TimedOut;
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t senders_;
  bool receiver_gone_ = false;
};

}  // namespace orvane::source_providers::detail
