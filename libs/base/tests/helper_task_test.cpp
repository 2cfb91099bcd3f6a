// Work handed to a helper runs on a helper that earlier slots left waiting, and is waited for
// by `wait` and by the handle's end; helpers told to end while they wait do end, and a later
// task starts a helper again.

#include "orvane/base/helper_task.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/base/thread_start.hpp"

namespace orvane::base {
namespace {

// The helpers `run_slots` starts for `slots` slots, each seen on its own thread.
std::set<std::thread::id> helpers_of(unsigned slots) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::latch all_there(slots - 1);
  run_slots(slots, [&](unsigned slot) {
    if (slot == 0) return;
    all_there.arrive_and_wait();
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  return seen;
}

std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(HelperTask, RunsOnAWaitingHelperAndIsWaitedFor) {
  const auto helpers = helpers_of(3);
  // Long enough for the helpers to start waiting again, on a busy machine too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  {
    auto task = start_on_helper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ran_on = std::this_thread::get_id();
      done = true;
    });
    ASSERT_TRUE(task.has_value());
    task->wait();
    EXPECT_TRUE(done.load());
  }
  EXPECT_TRUE(helpers.contains(ran_on));
  // A handle that goes without `wait` waits as it goes.
  done = false;
  {
    auto task = start_on_helper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
    ASSERT_TRUE(task.has_value());
  }
  EXPECT_TRUE(done.load());
}

TEST(HelperTask, WaitingHelpersToldToEndEnd) {
  const std::size_t before = threads_of_this_process();
  (void)helpers_of(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  end_idle_helpers();
  // Their ends are scheduled by the system: looked for until they are all gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threads_of_this_process() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(threads_of_this_process(), before);
  // A later task starts a helper again.
  std::atomic<int> ran{0};
  run_slots(3, [&](unsigned) { ++ran; });
  EXPECT_EQ(ran.load(), 3);
  auto task = start_on_helper([&] { ++ran; });
  ASSERT_TRUE(task.has_value());
  task->wait();
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace orvane::base
