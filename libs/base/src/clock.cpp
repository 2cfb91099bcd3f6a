/*
 * Supplies wall and steady time, either from the system or from a manual clock that starts at the
 * current time and then moves only through advance. One mutex guards both of the manual clock's
 * readings.
 */
#include "orvane/base/clock.hpp"

namespace orvane::base {

namespace {

class SystemClock final : public Clock {
public:
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // Built on the first call, once even with concurrent callers, and shared by all of them.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

ManualClock::ManualClock() : wall_(std::chrono::system_clock::now()), steady_(std::chrono::steady_clock::now()) {}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

// Moves both readings under one lock. The step is cut toward zero to each clock's own tick, and a
// negative one moves steady time back as well.
void ManualClock::advance(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
}

}  // namespace orvane::base
