/*
 * Runs tasks on detached threads that are kept for a while and reused, so that not every task pays
 * for a new thread. `run_on_helper` wakes a parked helper or starts one, and `serve` is the loop
 * each helper lives in. One mutex guards the idle list and the fields of the parked helpers.
 * `HelperTask` waits for a single task through a shared state of its own.
 */
#include "orvane/base/thread_start.hpp"
#include "orvane/base/helper_task.hpp"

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
  // Set while it waits: it ends at once instead of after the idle limit.
  bool ending = false;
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

// Owns `helper` and deletes it on leaving. The lock is released around the task, so a task may
// itself call `run_on_helper`.
void serve(Helper* helper) {
  Parked& helpers = parked();
  std::unique_lock lock(helpers.mutex);
  while (true) {
    auto task = std::exchange(helper->task, nullptr);
    lock.unlock();
    task();
    // Destroys what the task captured before parking, and outside the lock.
    task = nullptr;
    lock.lock();
    helpers.idle.push_back(helper);
    helper->woken.wait_for(lock, idle_limit, [&] { return helper->task || helper->ending; });
    // Tests the task, not the timeout: one handed over just as the time ran out is still run.
    if (!helper->task) {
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
      // Off the list under the lock, so no second task can replace this one before the helper
      // wakes.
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

namespace orvane::base {

HelperTask& HelperTask::operator=(HelperTask&& other) noexcept {
  if (this != &other) {
    // The task held so far must finish before its state is let go.
    wait();
    done_ = std::move(other.done_);
  }
  return *this;
}

HelperTask::~HelperTask() { wait(); }

void HelperTask::wait() {
  if (!done_) return;
  std::unique_lock lock(done_->mutex);
  done_->finished.wait(lock, [&] { return done_->done; });
}

std::expected<HelperTask, Error> start_on_helper(std::function<void()> work) {
  // Shared with the task, so the state outlives whichever side finishes first.
  auto done = std::make_shared<HelperTask::Done>();
  const bool handed = detail::run_on_helper([done, work = std::move(work)] {
    work();
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->finished.notify_all();
  });
  if (!handed) return std::unexpected(Error(std::string(thread_unavailable_code), "a thread could not be started"));
  return HelperTask(std::move(done));
}

void end_idle_helpers() {
  detail::Parked& helpers = detail::parked();
  std::lock_guard lock(helpers.mutex);
  for (detail::Helper* helper : helpers.idle) {
    helper->ending = true;
    helper->woken.notify_one();
  }
  // Removed at once, so no new task reaches a helper that is ending. Busy helpers are not affected
  // and park later as usual.
  helpers.idle.clear();
}

}  // namespace orvane::base
