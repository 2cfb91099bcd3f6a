// A pass killed with SIGKILL right after one of its durable steps: a pass in a fresh process
// finishes the synchronisation, the cloud holds one accepted state, no journal is left and
// neither the local nor the cloud change is lost.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "coordinator_fixture.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::membership_sync::testing {
namespace {

struct KillPoint {
  const char* step;
  int occurrence;
  // Another device changed the cloud first, so the killed pass merges.
  bool merge;
};

void PrintTo(const KillPoint& point, std::ostream* out) {
  *out << point.step << "#" << point.occurrence << (point.merge ? " merge" : " upload");
}

struct CrashSweepTest : CoordinatorFixture, ::testing::WithParamInterface<KillPoint> {
  // Runs one engine pass of device `name` over `tree` in a child process that kills itself
  // right after the given step; true when it died there.
  bool killed_after(const std::string& name, char id, const KillPoint& point, const SnapshotFileTree& tree) {
    const pid_t child = fork();
    if (child == 0) {
      auto fresh = device(name, id);
      int seen = 0;
      fresh->hooks->after = [&](std::string_view step) {
        if (step == point.step && ++seen == point.occurrence) kill(getpid(), SIGKILL);
      };
      auto outcome = fresh->pass(tree);
      _exit(outcome ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

TEST_P(CrashSweepTest, AFreshPassFinishesWhatTheKilledOneStarted) {
  const KillPoint point = GetParam();
  SnapshotFileTree start = library({{"alpha", "one"}, {"beta", "one"}});
  {
    Peer a = peer("a", 'c', start);
    ASSERT_EQ(a.sync(), "confirmed");
  }
  SnapshotFileTree expected = library({{"alpha", "local"}, {"beta", "one"}});
  if (point.merge) {
    Peer b = peer("b", 'd', start);
    ASSERT_EQ(b.sync(), "confirmed");
    b.hold(library({{"alpha", "one"}, {"beta", "cloud"}}));
    ASSERT_EQ(b.sync(), "confirmed");
    expected = library({{"alpha", "local"}, {"beta", "cloud"}});
  }
  const SnapshotFileTree local = library({{"alpha", "local"}, {"beta", "one"}});
  ASSERT_TRUE(killed_after("a", 'c', point, local));

  Peer a = peer("a", 'c', local);
  EXPECT_EQ(a.sync(), "confirmed");
  EXPECT_EQ(a.tree(), expected);
  EXPECT_FALSE(a.device->journal());
  const std::string head = cloud.head();
  EXPECT_EQ(a.device->baseline(binding())->accepted.revision.text(), head);
  EXPECT_EQ(a.device->baseline(binding())->accepted.snapshot_digest, snapshot_format::snapshot_digest(expected));
  EXPECT_TRUE(cloud.retains(head));
  EXPECT_EQ(a.sync(), "confirmed");
  EXPECT_EQ(cloud.head(), head);
}

INSTANTIATE_TEST_SUITE_P(Steps, CrashSweepTest,
                         ::testing::Values(KillPoint{"observe_sync_generation", 1, false}, KillPoint{"publish", 1, false},
                                           KillPoint{"save_pending_sync", 1, false}, KillPoint{"push", 1, false},
                                           KillPoint{"confirm_sync_baseline", 1, false},
                                           KillPoint{"clear_pending_sync", 1, false},
                                           KillPoint{"publish", 1, true}, KillPoint{"publish", 2, true},
                                           KillPoint{"save_pending_sync", 1, true}, KillPoint{"push", 1, true}));

}  // namespace
}  // namespace orvane::membership_sync::testing
