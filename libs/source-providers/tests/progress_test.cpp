/*
 * Feeds a batch emitter from a hand-moved clock and records what it sends, so batch sizes, phases
 * and the age limit are checked without sleeping. Pushed members collect in the emitter, which
 * hands batches to the reporter within the push, flush or fail call itself, so a test can read
 * them right afterwards. The remaining tests check the bounds on the worker count, and the order
 * and cancellation of the task queue that shares that count.
 */
#include "orvane/source-providers/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvane::source_providers {
namespace {

using source_contracts::ProviderProgressBatch;
using source_contracts::ProviderProgressPhase;
using source_contracts::SourceProviderError;

class RefusingReporter final : public source_contracts::SourceProviderProgressReporter {
public:
  // The batch is stored before the refusal is decided, so a refused batch still appears in
  // batches.
  std::expected<void, SourceProviderError> report(ProviderProgressBatch batch) override {
    batches.push_back(std::move(batch));
    if (refuse) return std::unexpected(SourceProviderError("preview_closed", "no more batches", false));
    return {};
  }
  std::vector<ProviderProgressBatch> batches;
  bool refuse = false;
};

// The returned function captures this, so the clock must outlive the emitter and stay where it is.
// The tests declare it before the emitter for that reason.
struct FakeClock {
  ProgressBatchEmitter::Clock::time_point now{};
  ProgressBatchEmitter::Now function() {
    return [this] { return now; };
  }
};

TEST(ProgressBatchEmitter, BatchesOneThenFiftiesThenWaits) {
  auto reporter = std::make_shared<RefusingReporter>();
  FakeClock clock;
  ProgressBatchEmitter emitter(reporter, "key", "name", "/loc", clock.function());
  // The first member goes out alone and later ones in fifties: 1 + 50 + 50 = 101 sent, which
  // leaves 19 of the 120 pending.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(emitter.push("skill" + std::to_string(i), "p/" + std::to_string(i), std::nullopt).has_value());
  }
  ASSERT_EQ(reporter->batches.size(), 3u);
  EXPECT_EQ(reporter->batches[0].members.size(), 1u);
  EXPECT_EQ(reporter->batches[1].members.size(), 50u);
  EXPECT_EQ(reporter->batches[2].members.size(), 50u);
  EXPECT_EQ(reporter->batches[2].discovered, 101u);
  EXPECT_EQ(reporter->batches[0].locator, "/loc");
  EXPECT_EQ(emitter.pending(), 19u);
  ASSERT_TRUE(emitter.batch_started().has_value());

  // The next push once the open batch is 100 ms old sends the rest.
  clock.now += std::chrono::milliseconds(100);
  // The 19 waiting members and this one make a batch of 20, sent below the size of fifty because
  // of its age alone.
  ASSERT_TRUE(emitter.push("late", "late", "d").has_value());
  ASSERT_EQ(reporter->batches.size(), 4u);
  EXPECT_EQ(reporter->batches[3].members.size(), 20u);
  EXPECT_EQ(reporter->batches[3].phase, ProviderProgressPhase::Scanning);
  EXPECT_FALSE(emitter.batch_started().has_value());

  // Nothing is pending here, yet the flush still sends a closing batch. Its discovered count is
  // the running total, 120 + 1, and not the size of the batch.
  ASSERT_TRUE(emitter.flush(ProviderProgressPhase::Completed, {}).has_value());
  EXPECT_EQ(reporter->batches.back().phase, ProviderProgressPhase::Completed);
  EXPECT_EQ(reporter->batches.back().discovered, 121u);
}

TEST(ProgressBatchEmitter, FailReportsOnlyTheError) {
  for (const auto& [error, phase] : {std::pair{SourceProviderError::cancelled(), ProviderProgressPhase::Cancelled},
                                     std::pair{SourceProviderError("source_io", "gone", true), ProviderProgressPhase::Failed}}) {
    auto reporter = std::make_shared<RefusingReporter>();
    FakeClock clock;
    ProgressBatchEmitter emitter(reporter, "key", "name", "/loc", clock.function());
    (void)emitter.push("a", "a", std::nullopt);
    (void)emitter.push("b", "b", std::nullopt);
    // The first push already sent "a" by itself, while "b" is still waiting. The failure batch has
    // no members, so "b" is dropped and not sent along with the error.
    emitter.fail(error);
    ASSERT_EQ(reporter->batches.size(), 2u);
    EXPECT_TRUE(reporter->batches[1].members.empty());
    EXPECT_EQ(reporter->batches[1].phase, phase);
    EXPECT_EQ(reporter->batches[1].diagnostics, std::vector<SourceProviderError>{error});
  }
}

TEST(ProgressBatchEmitter, RefusalIsReturnedAndItsMembersAreNotResent) {
  auto reporter = std::make_shared<RefusingReporter>();
  reporter->refuse = true;
  FakeClock clock;
  ProgressBatchEmitter emitter(reporter, "key", "name", "/loc", clock.function());
  auto refused = emitter.push("a", "a", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "preview_closed");
  reporter->refuse = false;
  // The reporter accepts again, but "a" left the emitter with the refused batch, so the closing
  // batch is empty.
  ASSERT_TRUE(emitter.flush(ProviderProgressPhase::Completed, {}).has_value());
  EXPECT_TRUE(reporter->batches.back().members.empty());
}

TEST(WorkerCount, IsBoundedByTasksRequestAndMachine) {
  EXPECT_EQ(worker_count(0, 8), 0u);
  // With tasks to do, a request for zero workers still gives one, so the work can go on.
  EXPECT_EQ(worker_count(10, 0), 1u);
  // The machine's share: never more than its processors, at least one.
  const std::size_t machine = worker_count(100'000, 100'000);
  EXPECT_GE(machine, 1u);
  // hardware_concurrency may return 0 when the number is unknown, so the upper bound is raised to
  // one.
  EXPECT_LE(machine, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(worker_count(3, 8), std::min<std::size_t>(3, machine));
  EXPECT_EQ(worker_count(3, 2), std::min<std::size_t>(2, machine));
}

TEST(BoundedTaskQueue, HandsOutLastFirstUntilCancelled) {
  source_contracts::SourceCancellationToken token;
  const BoundedTaskQueue<std::string> queue({"A", "B", "C"});
  EXPECT_EQ(queue.next(token), "C");
  EXPECT_EQ(queue.next(token), "B");
  EXPECT_EQ(queue.next(token), "A");
  EXPECT_EQ(queue.next(token), std::nullopt);

  const BoundedTaskQueue<std::string> other({"A", "B"});
  token.cancel();
  // Both tasks are still queued; the cancelled token alone makes next return nothing.
  EXPECT_EQ(other.next(token), std::nullopt);
  // The count follows the two tasks and the machine, and cancellation does not lower it.
  EXPECT_EQ(other.worker_count(8), std::min<std::size_t>(2, worker_count(100'000, 100'000)));
}

}  // namespace
}  // namespace orvane::source_providers
