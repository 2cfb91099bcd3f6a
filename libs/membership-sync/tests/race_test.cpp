// Two data directories of one account racing for the cloud branch, and two openers of one
// binding.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

struct RaceTest : SyncFixture {};

TEST_F(RaceTest, LoserOfThePushMergesOnItsNextPass) {
  auto a = device("a");
  auto b = device("b", 'd');
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(b->pass(library({{"alpha", "one"}}))), "confirmed");

  // A's whole pass lands between B's observation and B's push.
  std::string a_result;
  b->hooks->before_push = [&] { a_result = code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "a"}}))); };
  EXPECT_EQ(code_or_state(b->pass(library({{"alpha", "one"}, {"gamma", "b"}}))), "error snapshot_git_remote_changed");
  EXPECT_EQ(a_result, "confirmed");
  const std::string a_head = cloud.head();
  EXPECT_EQ(a->baseline(binding())->accepted.revision.text(), a_head);

  auto merged = b->pass(library({{"alpha", "one"}, {"gamma", "b"}}));
  ASSERT_TRUE(merged) << merged.error();
  auto* apply = std::get_if<SnapshotSyncOutcome::ApplyRequired>(&merged->value);
  ASSERT_NE(apply, nullptr) << merged->report().state();
  EXPECT_EQ(apply->tree, library({{"alpha", "one"}, {"beta", "a"}, {"gamma", "b"}}));
  EXPECT_NE(cloud.head(), a_head);
  EXPECT_EQ(cloud.git({"--git-dir=" + cloud.repository().string(), "merge-base", "--is-ancestor", a_head,
                       cloud.head()}),
            "");
}

TEST_F(RaceTest, SecondOpenerOfOneBindingFailsOnItsLock) {
  auto a = device("a");
  auto held = a->engine();
  ASSERT_TRUE(held) << held.error();
  auto second = a->engine();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "snapshot_git_busy");

  // Another process is refused the same way while this one holds the binding.
  const pid_t child = fork();
  if (child == 0) {
    auto other = a->engine();
    _exit(!other && other.error() == "snapshot_git_busy" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orvane::membership_sync::testing
