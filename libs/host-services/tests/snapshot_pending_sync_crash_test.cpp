// A second process killed with SIGKILL halfway through a save or a clear of the pending-sync
// journal: what it leaves reads as a valid journal or none, and the next save builds on it.

#include <sys/wait.h>

#include <csignal>

#include "snapshot_git_fixture.hpp"

namespace orvane::host_services {
namespace {

using sync_contracts::SnapshotPendingSync;
using testing::code_of;

// The store stays open in this process while a child works on the same repository and dies. What
// the tests then read through it is what the child left behind.
struct PendingSyncCrashFixture : testing::SnapshotGitFixture {
  std::unique_ptr<GitSnapshotStore> store;

  void SetUp() override {
    SnapshotGitFixture::SetUp();
    store = open().value();
  }
  SnapshotGitRevision commit(std::string_view marker, std::vector<SnapshotGitRevision> parents = {}) {
    return store->create_commit(testing::snapshot_tree(1, 1, marker), parents, {"Save", 10}).value();
  }
  // Equal arguments give equal records, so a test can rebuild the journal it expects instead of
  // keeping it.
  static SnapshotPendingSync journal(const SnapshotGitRevision& local, const SnapshotGitRevision& candidate) {
    return SnapshotPendingSync{.binding = testing::sync_binding(),
                               .device_id = std::string(32, 'd'),
                               .previous = std::nullopt,
                               .local_revision = local,
                               .candidate = candidate,
                               .expected_remote = std::nullopt,
                               .fallback = std::nullopt,
                               .reviewed = std::nullopt};
  }
  // Runs the child and requires that it died by SIGKILL.
  void run_dying_child(std::vector<std::string> args) {
    HostProcessCommand command(ORVANE_HOST_SERVICES_TEST_CHILD);
    command.args(args);
    auto output = process.run(command).value();
    // `WTERMSIG` has a meaning only if `WIFSIGNALED` holds, so that is tested first. A child that
    // exits normally, for example on bad arguments, fails here and shows its stderr.
    ASSERT_TRUE(WIFSIGNALED(output.status) && WTERMSIG(output.status) == SIGKILL)
        << std::string(output.stderr.begin(), output.stderr.end());
  }
  // The merge base of a commit and one of its descendants is the commit itself, so equality means
  // that the pin keeps it reachable. This also holds if the pin is the commit.
  bool pin_reaches(const SnapshotGitRevision& commit) {
    const std::string pin = plain_git(repository_path(), {"rev-parse", "refs/orvane/pending-sync"});
    return plain_git(repository_path(), {"merge-base", commit.text(), pin}) == commit.text();
  }
};

TEST_F(PendingSyncCrashFixture, KilledBetweenPinAndJournalLeavesTheEarlierJournal) {
  const SnapshotGitRevision base = commit("base");
  const SnapshotGitRevision candidate = commit("candidate", {base});
  run_dying_child({"save-dies", repository_path().string(), base.text(), candidate.text()});
  EXPECT_EQ(store->pending_sync().value(), std::nullopt);
  EXPECT_TRUE(pin_reaches(candidate));

  const SnapshotPendingSync first = journal(base, candidate);
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, first).has_value());
  const SnapshotGitRevision other = commit("other");
  // The new journal has `other` as both revisions. The last two arguments are the pair in the
  // journal already on disk.
  run_dying_child({"save-dies", repository_path().string(), other.text(), other.text(), base.text(), candidate.text()});
  EXPECT_EQ(store->pending_sync().value(), first);
  // The pin has moved to cover `other`, but the journal still names `candidate`. Both must be
  // reachable, or the surviving journal would point at commits that git may prune.
  EXPECT_TRUE(pin_reaches(other));
  EXPECT_TRUE(pin_reaches(candidate));

  // The expected value is still `first`, because the killed save did not replace it. Success also
  // shows that the dead child left no lock behind.
  ASSERT_TRUE(store->save_pending_sync(first, journal(other, other)).has_value());
  EXPECT_EQ(store->pending_sync().value(), journal(other, other));
}

// A clear removes the journal first and the pin second. The other order could leave a journal
// without its pin, which reads as invalid.
TEST_F(PendingSyncCrashFixture, KilledBetweenRemovalAndPinDeletionLeavesNoJournal) {
  const SnapshotGitRevision base = commit("base");
  const SnapshotGitRevision candidate = commit("candidate", {base});
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, journal(base, candidate)).has_value());
  run_dying_child({"clear-dies", repository_path().string(), base.text(), candidate.text()});
  EXPECT_EQ(store->pending_sync().value(), std::nullopt);
  EXPECT_TRUE(pin_reaches(candidate));

  const SnapshotGitRevision later = commit("later");
  // No journal is expected here, yet the old pin still exists. The save joins it with `later`
  // instead of overwriting it, so `candidate` stays reachable.
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, journal(later, later)).has_value());
  EXPECT_TRUE(pin_reaches(later));
  EXPECT_TRUE(pin_reaches(candidate));
}

}  // namespace
}  // namespace orvane::host_services
