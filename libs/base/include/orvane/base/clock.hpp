#pragma once
// Time as a port. Code that measures an age or a deadline, or stamps a record with the time,
// asks a Clock, so that a test can move time on rather than wait for it (as it injects I/O
// faults through the file-system port).

#include <chrono>
#include <memory>
#include <mutex>

namespace orvane::base {

class Clock {
public:
  virtual ~Clock() = default;
  // The wall-clock time, for stamps that other programs and later runs read.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // The monotonic time, for ages, deadlines and time-outs.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The system's clocks. Keeps no state; shared by any number of threads.
std::shared_ptr<const Clock> system_clock();

// A clock for tests: both times stand still until `advance` moves them on together.
// Thread safe.
class ManualClock final : public Clock {
public:
  // Starts at the system's present times.
  ManualClock();

  std::chrono::system_clock::time_point wall_now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void advance(std::chrono::nanoseconds step);

private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
};

}  // namespace orvane::base
