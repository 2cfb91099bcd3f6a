// Slots run on helper threads that wait for the next slots once done: every slot runs once, the
// call returns only when all are done (also when its own slot throws), a slot may run slots of its
// own, and a later call takes the helpers an earlier one left waiting. A started thread begins on
// another processor and may then run on every processor its creator may; work started beside the
// caller answers through `get` and is waited for when it goes unasked.

#include "orvane/base/thread_start.hpp"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(RunSlots, EverySlotRunsOnceAndTheCallWaitsForAll) {
  for (unsigned slots : {1u, 2u, 8u}) {
    std::vector<std::atomic<int>> runs(slots);
    std::atomic<int> finished{0};
    run_slots(slots, [&](unsigned slot) {
      // The slots on helpers finish after this thread's own.
      if (slot != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++runs[slot];
      ++finished;
    });
    EXPECT_EQ(finished.load(), static_cast<int>(slots));
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
  }
}

TEST(RunSlots, ASlotMayRunSlotsOfItsOwn) {
  std::atomic<int> inner{0};
  run_slots(4, [&](unsigned) { run_slots(3, [&](unsigned) { ++inner; }); });
  EXPECT_EQ(inner.load(), 12);
}

TEST(RunSlots, ASlotThatThrowsHereStillWaitsForTheHelpers) {
  std::atomic<int> done{0};
  EXPECT_THROW(run_slots(3,
                         [&](unsigned slot) {
                           if (slot == 0) throw std::runtime_error("slot 0");
                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           ++done;
                         }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 2);
}

TEST(RunSlots, ALaterCallTakesTheHelpersLeftWaiting) {
  const auto helpers = [] {
    std::mutex mutex;
    std::set<std::thread::id> seen;
    // Each helper slot waits for the others: no helper can take a second slot of the same call.
    std::latch all_there(3);
    run_slots(4, [&](unsigned slot) {
      if (slot == 0) return;
      all_there.arrive_and_wait();
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    return seen;
  };
  const auto first = helpers();
  // Long enough for the helpers to start waiting again, on a busy machine too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto second = helpers();
  ASSERT_EQ(second.size(), 3u);
  for (const auto& id : second) EXPECT_TRUE(first.contains(id));
}

// The processors the calling thread may run on.
cpu_set_t allowed_here() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  EXPECT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  return allowed;
}

// What a thread started with `value` saw: where it may run, and the value it was given.
struct Started {
  cpu_set_t allowed;
  int given = 0;
};
template <typename Thread>
Started start_and_join(int value) {
  Started seen{};
  auto started = start_thread<Thread>(
      [&](int given) {
        seen.allowed = allowed_here();
        seen.given = given;
      },
      value);
  EXPECT_TRUE(started.has_value());
  if (started) started->join();
  return seen;
}

TEST(StartThread, AStartedThreadMayRunWhereverItsCreatorMay) {
  const cpu_set_t creator = allowed_here();
  // Twice the processors: the turns wrap around.
  for (int round = 0; round < 2 * CPU_COUNT(&creator) + 1; ++round) {
    const Started seen = start_and_join<std::jthread>(round);
    EXPECT_TRUE(CPU_EQUAL(&seen.allowed, &creator));
    EXPECT_EQ(seen.given, round);
  }
}

TEST(StartThread, ACreatorOnOneProcessorStartsThreadsThere) {
  // On a thread of its own, so that the test's main thread keeps its processors.
  std::thread([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const Started seen = start_and_join<std::thread>(7);
    EXPECT_TRUE(CPU_EQUAL(&seen.allowed, &one));
    EXPECT_EQ(seen.given, 7);
  }).join();
}

// Work beside the caller: its answer and what it throws come from `get`, it runs on a thread of
// its own, and one left unasked is waited for as it goes (the work may use the caller's frame).
TEST(Beside, AnswersOrThrowsOnItsOwnThreadAndIsWaitedForWhenUnasked) {
  const auto caller = std::this_thread::get_id();
  Beside<std::thread::id> where([] { return std::this_thread::get_id(); });
  EXPECT_NE(where.get(), caller);

  Beside<int> failing([]() -> int { throw std::runtime_error("no answer"); });
  EXPECT_THROW(failing.get(), std::runtime_error);

  std::atomic<bool> done{false};
  {
    Beside<void> unasked([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace orvane::base
