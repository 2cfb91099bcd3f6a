#include "orvane/base/thread_start.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <vector>

namespace orvane::base::detail {

std::shared_ptr<ThreadPlacement> ThreadPlacement::away_from_here() {
  auto placement = std::make_shared<ThreadPlacement>();
  CPU_ZERO(&placement->allowed_);
  if (::sched_getaffinity(0, sizeof placement->allowed_, &placement->allowed_) != 0) return nullptr;
  const int here = ::sched_getcpu();
  std::vector<int> others;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &placement->allowed_) && cpu != here) others.push_back(cpu);
  if (others.empty()) return nullptr;
  // In turn, so that threads started one after another go to different processors.
  static std::atomic<unsigned> turn{0};
  placement->target_ = others[turn++ % others.size()];
  return placement;
}

void ThreadPlacement::place(std::thread::native_handle_type thread) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(target_, &one);
  // A thread that could not be moved starts where it is, as any thread would.
  (void)::pthread_setaffinity_np(thread, sizeof one, &one);
  placed_.store(true);
  placed_.notify_one();
}

void ThreadPlacement::settle() {
  placed_.wait(false);
  (void)::sched_setaffinity(0, sizeof allowed_, &allowed_);
}

}  // namespace orvane::base::detail
