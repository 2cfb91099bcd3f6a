// The navigation guard over quitting.
#include <gtest/gtest.h>

#include "orvane/base/uuid.hpp"
#include "orvane/desktop/navigation_leave.hpp"

namespace orvane::desktop {
namespace {

// Two quits are held back in turn, and each gets its own id.
TEST(NavigationLeaveTest, OnlyTheNewestRequestCompletesTheLeave) {
  NavigationLeave leave;
  EXPECT_EQ(leave.intercept(0), std::nullopt) << "off: the quit goes on";
  ASSERT_TRUE(leave.set_guard(true).has_value());
  const auto first = leave.intercept(3);
  const auto second = leave.intercept(4);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(base::is_uuid(*first));
  EXPECT_EQ(second->size(), 36u);
  // In a UUID's text form the version digit follows eight digits, a hyphen, four digits and
  // another hyphen, which puts it at index 14.
  EXPECT_EQ((*second)[14], '7') << "a time-ordered id";
  EXPECT_NE(*first, *second);
  // Refusing the older id must leave the newer request pending, or the next completion would fail
  // too.
  EXPECT_EQ(leave.complete(*first).error().code(), "leave_request_stale");
  EXPECT_EQ(leave.complete(*second).value(), 4) << "the exit code of the held-back quit";
  EXPECT_EQ(leave.intercept(0), std::nullopt) << "completing turned the guard off";
}

TEST(NavigationLeaveTest, ArmingOrDisarmingForgetsAPendingRequest) {
  NavigationLeave leave;
  ASSERT_TRUE(leave.set_guard(true).has_value());
  const auto pending = leave.intercept(0);
  // Turning the guard off drops the held-back quit, so its id no longer completes anything.
  ASSERT_TRUE(leave.set_guard(false).has_value());
  EXPECT_EQ(leave.complete(*pending).error().message(), "leave request changed");
}

TEST(NavigationLeaveTest, AGuardLeftUnusableLetsTheQuitGoOn) {
  NavigationLeave leave;
  ASSERT_TRUE(leave.set_guard(true).has_value());
  // An exception thrown while the state is held makes the guard unusable from then on. Quitting
  // then goes ahead, while arming and completing answer with errors.
  EXPECT_THROW(leave.with_state_for_testing([] { throw std::runtime_error("holder failed"); }), std::runtime_error);
  EXPECT_EQ(leave.intercept(0), std::nullopt) << "never held back for ever";
  EXPECT_EQ(leave.set_guard(true).error().message(), "operation state lock is poisoned");
  EXPECT_EQ(leave.complete("x").error().code(), "internal");
}

}  // namespace
}  // namespace orvane::desktop
