// Slots run on helper threads that wait for the next slots once done: every slot runs once, the
// call returns only when all are done (also when its own slot throws), a slot may run slots of its
// own, and a later call takes the helpers an earlier one left waiting.

#include "orvane/base/thread_start.hpp"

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

}  // namespace
}  // namespace orvane::base
