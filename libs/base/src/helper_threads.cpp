#include "orvane/base/thread_start.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace orvane::base::detail {
namespace {

// How long a helper that finished its task waits for the next one before it ends.
constexpr auto idle_limit = std::chrono::seconds(30);

struct Helper {
  std::condition_variable woken;
  std::function<void()> task;
};

// Never destroyed: parked helpers may still wait on it while the program exits.
struct Parked {
  std::mutex mutex;
  std::vector<Helper*> idle;
};
Parked& parked() {
  static Parked* helpers = new Parked;
  return *helpers;
}

void serve(Helper* helper) {
  Parked& helpers = parked();
  std::unique_lock lock(helpers.mutex);
  while (true) {
    auto task = std::exchange(helper->task, nullptr);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    helpers.idle.push_back(helper);
    if (!helper->woken.wait_for(lock, idle_limit, [&] { return static_cast<bool>(helper->task); })) {
      std::erase(helpers.idle, helper);
      lock.unlock();
      delete helper;
      return;
    }
  }
}

}  // namespace

bool run_on_helper(std::function<void()> task) {
  Parked& helpers = parked();
  {
    std::lock_guard lock(helpers.mutex);
    if (!helpers.idle.empty()) {
      Helper* helper = helpers.idle.back();
      helpers.idle.pop_back();
      helper->task = std::move(task);
      helper->woken.notify_one();
      return true;
    }
  }
  auto* helper = new Helper{{}, std::move(task)};
  auto started = start_thread<std::thread>([helper] { serve(helper); });
  if (!started) {
    delete helper;
    return false;
  }
  started->detach();
  return true;
}

}  // namespace orvane::base::detail
