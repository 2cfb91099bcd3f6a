/*
 * Checks that a gate numbers the calls it lets in, refuses entry once shut down, and reports ready
 * only when it is shut down and its leases are released. A lease gives its place back on
 * destruction and can carry one cancellation flag, which shutdown raises.
 */
#include "orvane/bootstrap/task_gate.hpp"

#include <gtest/gtest.h>

namespace orvane::bootstrap {
namespace {

using source_contracts::SourceCancellationToken;

TEST(TaskGate, HandsOutIncreasingIdsThatAreNeverReused) {
  TaskGate gate;
  const TaskGate copy = gate;
  {
    auto first = gate.enter();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id(), 1u);
  }
  // The first lease ended with its block and this entry goes through the copy, so 2 shows that
  // copies share one counter and a release returns no id.
  auto second = copy.enter();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id(), 2u);
}

TEST(TaskGate, ShutdownRefusesNewCallsRaisesFlagsAndIsReadyAfterTheLastLease) {
  TaskGate gate;
  // Having no leases is not enough: readiness also needs the shutdown.
  EXPECT_FALSE(gate.ready());
  auto cancellable = gate.enter();
  auto plain = gate.enter();
  ASSERT_TRUE(cancellable && plain);
  SourceCancellationToken flag;
  cancellable->cancel_with(flag);

  gate.shutdown();
  EXPECT_TRUE(flag.is_cancelled());
  auto refused = gate.enter();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "runtime_closing");
  EXPECT_EQ(refused.error().message(), "runtime is shutting down");

  // Calls already inside go on; the gate is ready once both have returned.
  { auto done = std::move(*cancellable); }
  EXPECT_FALSE(gate.ready());
  { auto done = std::move(*plain); }
  EXPECT_TRUE(gate.ready());
  EXPECT_FALSE(gate.enter().has_value());
}

TEST(TaskGate, AFlagRegisteredAfterShutdownIsRaisedAtOnce) {
  TaskGate gate;
  auto lease = gate.enter();
  ASSERT_TRUE(lease.has_value());
  gate.shutdown();
  SourceCancellationToken late;
  lease->cancel_with(late);
  EXPECT_TRUE(late.is_cancelled());
}

TEST(TaskGate, AReplacedFlagIsNoLongerRaisedAndAMovedLeaseIsReleasedOnce) {
  TaskGate gate;
  auto lease = gate.enter();
  ASSERT_TRUE(lease.has_value());
  SourceCancellationToken first;
  SourceCancellationToken second;
  lease->cancel_with(first);
  lease->cancel_with(second);

  // `lease` still has a value after the move, so dereferencing it again below is valid.
  TaskLease moved = std::move(*lease);
  { TaskLease emptied = std::move(*lease); }  // the moved-from lease holds nothing to release
  gate.shutdown();
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_TRUE(second.is_cancelled());
  // Had `emptied` released the lease too, none would remain and the gate would already be ready.
  EXPECT_FALSE(gate.ready());
  { TaskLease done = std::move(moved); }
  EXPECT_TRUE(gate.ready());
}

}  // namespace
}  // namespace orvane::bootstrap
