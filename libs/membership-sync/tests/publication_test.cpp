// Publishing reviewed states: history restores and cloud restores with a retained local state.

#include <functional>

#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

// Runs the sync engine against the fixture's cloud repository to check how reviewed states are
// published, and what is refused once the cloud no longer matches the preview. Each test brings
// the cloud to a known head with confirmed passes, opens an engine and takes an observation with
// observe_review. The later calls work from that observation, and a history restore also hands
// back the lookup it got from history_target. The run object owns both the engine and the store,
// so it has to outlive the references taken from it.
struct PublicationTest : SyncFixture {
  // Reads the local store, not the cloud. %P prints the parent hashes in order, separated by
  // blanks, and %s the subject, so a commit with parents r2 and r1 reads as "r2 r1 subject".
  std::string parents(const host_services::GitSnapshotStore& store, const sc::SnapshotGitRevision& commit) {
    return cloud.git({"--git-dir=" + store.repository().string(), "log", "-1", "--format=%P %s", commit.text()});
  }
};

// Two confirmed passes leave r1 as an older version and r2 as the head, and the test restores r1.
// Preparing and publishing are separate steps: the prepare calls build commits in the local store,
// and the cloud stays at r2 until a publish succeeds.
TEST_F(PublicationTest, HistoryRestoreBuildsItsCommitsAndPublishes) {
  auto a = device("a");
  const SnapshotFileTree first = library({{"alpha", "one"}});
  const SnapshotFileTree second = library({{"alpha", "two"}});
  ASSERT_EQ(code_or_state(a->pass(first)), "confirmed");
  const std::string r1 = cloud.head();
  ASSERT_EQ(code_or_state(a->pass(second)), "confirmed");
  const std::string r2 = cloud.head();

  auto run = a->engine();
  ASSERT_TRUE(run) << run.error();
  SnapshotSyncService& engine = *run->service;
  auto observation = engine.observe_review(run->binding, a->access(), second, a->next_time());
  ASSERT_TRUE(observation) << observation.error().code();
  // The local tree equals what the second pass published, so the observation reuses r2, and the
  // parent lists below start from it.
  ASSERT_EQ(observation->local_revision.text(), r2);

  auto target = engine.history_target(*observation, a->access(), sc::SnapshotGitRevision::parse(r1).value());
  ASSERT_TRUE(target) << target.error().code();
  EXPECT_EQ(target->tree, first);

  // Without protection: [cloud, retained]; with it the protection commit comes first.
  auto plain = engine.prepare_history_publication(*observation, target->lookup, target->tree, false, 5);
  ASSERT_TRUE(plain) << plain.error().code();
  EXPECT_EQ(parents(*run->store, plain->candidate),
            r2 + " " + r1 + " Restore retained account synchronization version");
  auto protected_restore = engine.prepare_history_publication(*observation, target->lookup, target->tree, true, 5);
  ASSERT_TRUE(protected_restore) << protected_restore.error().code();
  ASSERT_TRUE(protected_restore->protection);
  EXPECT_EQ(parents(*run->store, *protected_restore->protection), r2 + " Protect local state before history restore");
  // The protection commit takes r2's place as first parent and has r2 as its own parent, so the
  // candidate still descends from the cloud's head.
  EXPECT_EQ(parents(*run->store, protected_restore->candidate), protected_restore->protection->text() + " " + r1 +
                                                                     " Restore retained account synchronization version");
  // Restoring what the cloud holds now has the cloud revision as its only parent.
  auto current = engine.history_target(*observation, a->access(), sc::SnapshotGitRevision::parse(r2).value());
  ASSERT_TRUE(current) << current.error().code();
  // Cloud head and retained version are both r2 here, so the usual list of two parents shrinks to
  // one.
  auto same = engine.prepare_history_publication(*observation, current->lookup, current->tree, false, 5);
  ASSERT_TRUE(same) << same.error().code();
  EXPECT_EQ(parents(*run->store, same->candidate), r2 + " Restore retained account synchronization version");

  // Ties the publication to what was reviewed: the commit that protects the local state and the
  // version that was selected.
  protected_restore->reviewed = sc::SnapshotReviewedSyncIntent{
      {}, {sc::SnapshotPendingProtection::CloudVersion{*protected_restore->protection}}, target->lookup};
  sc::SnapshotHistoryRestoreProgress progress;
  // A version whose acceptance time changed since the preview is not the one the user chose.
  cloud.retime_version(r1);
  auto stale = engine.publish_history_restore(*observation, a->access(), target->lookup, *protected_restore, progress);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "snapshot_history_version_unavailable");
  // The refusal comes before any progress is recorded or the head moves, so the same progress
  // object can be used for the second attempt.
  EXPECT_EQ(progress, sc::SnapshotHistoryRestoreProgress{});
  EXPECT_EQ(cloud.head(), r2);

  auto fresh = engine.history_target(*observation, a->access(), sc::SnapshotGitRevision::parse(r1).value());
  ASSERT_TRUE(fresh) << fresh.error().code();
  // The reviewed intent still holds the old lookup and has to change along with the argument. The
  // prepared commits are used again, since only the acceptance time of r1 changed and not its
  // content.
  protected_restore->reviewed->selected = fresh->lookup;
  auto baseline = engine.publish_history_restore(*observation, a->access(), fresh->lookup, *protected_restore, progress);
  ASSERT_TRUE(baseline) << baseline.error().code();
  EXPECT_EQ(cloud.head(), protected_restore->candidate.text());
  EXPECT_EQ(progress.candidate, protected_restore->candidate);
  EXPECT_EQ(progress.accepted, baseline->accepted);
  // The head check cannot show this: the protection commit is only a parent of the candidate, and
  // the cloud has to retain it too.
  EXPECT_TRUE(cloud.retains(protected_restore->protection->text()));
  auto journal = run->store->pending_sync().value();
  // A successful publish leaves the journal pending, with the reviewed intent in it.
  ASSERT_TRUE(journal && journal->reviewed);
  EXPECT_EQ(journal->candidate, protected_restore->candidate);
}

// Device b observes the cloud at a's first version, then a publishes a second one, which makes b's
// observation out of date.
TEST_F(PublicationTest, CloudRestoreOverAMovedCloudFailsBeforeAnyCommit) {
  auto a = device("a");
  auto b = device("b", 'd');
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  auto run = b->engine();
  ASSERT_TRUE(run) << run.error();
  const SnapshotFileTree b_tree = library({{"beta", "b"}});
  auto observation = run->service->observe_review(run->binding, b->access(), b_tree, b->next_time());
  ASSERT_TRUE(observation) << observation.error().code();
  // Read after the observation, so the comparison at the end covers the protection step alone.
  const std::string before = local_log(*b, "%H");

  // Another device moves the cloud on after the preview.
  auto other = a->engine();
  ASSERT_TRUE(other) << other.error();
  auto moved = other->service->synchronize(other->binding, a->access(), library({{"alpha", "two"}}), a->next_time());
  ASSERT_TRUE(moved) << moved.error().code();
  // Putting an error in place of the value destroys a's engine now, not at the end of the test.
  other = std::unexpected(std::string());

  auto protectedState = run->service->protect_review_locally_saved_state(*observation, b->access(), 9, {});
  ASSERT_FALSE(protectedState);
  EXPECT_EQ(protectedState.error().code(), "snapshot_git_remote_changed");
  // The list of commits is the same and no sync is pending, so the refused step left neither a
  // commit nor a journal in b's store.
  EXPECT_EQ(local_log(*b, "%H"), before);
  EXPECT_FALSE(run->store->pending_sync().value());
}

TEST_F(PublicationTest, RetainedTargetsThatNoLongerMatchAreRefused) {
  auto a = device("a");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  const std::string v1 = cloud.head();
  const SnapshotFileTree second = library({{"alpha", "two"}});
  ASSERT_EQ(code_or_state(a->pass(second)), "confirmed");
  auto run = a->engine();
  ASSERT_TRUE(run) << run.error();
  SnapshotSyncService& engine = *run->service;
  auto observation = engine.observe_review(run->binding, a->access(), second, a->next_time());
  ASSERT_TRUE(observation) << observation.error().code();

  // The local revision is the cloud revision: a resolution of it has that one parent.
  EXPECT_EQ(SnapshotSyncService::resolution_parents(*observation),
            std::vector<sc::SnapshotGitRevision>{observation->local_revision});
  // A resolved tree that does not decode stops before anything is committed or sent.
  const std::size_t pushes = cloud.pushes();
  const std::string log = local_log(*a, "%H");
  SnapshotFileTree broken = second;
  // The snapshot format has no place for this path, so the tree cannot be decoded.
  broken["stray.txt"] = {{'x'}, false};
  auto resolved = engine.publish_resolution({*observation, second, second}, a->access(), broken, a->next_time(),
                                            {{}, {sc::SnapshotPendingProtection::DirectOverwrite{}}, std::nullopt});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), SnapshotSyncError::Kind::Snapshot) << resolved.error().code();
  EXPECT_EQ(cloud.pushes(), pushes);
  EXPECT_EQ(local_log(*a, "%H"), log);
  EXPECT_FALSE(run->store->pending_sync().value());

  // In order: each row keeps what the rows above changed in the cloud.
  struct Row {
    const char* name;
    std::function<void()> change;
    std::string code;
  };
  // Alter needs v1 to be there still, so it comes before drop. All rows use the one observation
  // taken before these changes.
  const Row rows[] = {
      {"content other than the history says", [&] { cloud.alter_version(v1, std::string(64, '0')); },
       "snapshot_sync_remote_content_mismatch"},
      {"no longer retained", [&] { cloud.drop_version(v1); }, "snapshot_history_version_unavailable"},
      {"retained under another generation", [&] { cloud.reprovision(true); }, "snapshot_remote_generation_changed"},
  };
  for (const Row& row : rows) {
    row.change();
    auto target = engine.history_target(*observation, a->access(), sc::SnapshotGitRevision::parse(v1).value());
    ASSERT_FALSE(target) << row.name;
    EXPECT_EQ(target.error().code(), row.code) << row.name;
  }
  // The cloud holds v1 again after the last row, so that refusal came from the changed generation
  // and not from a missing version.
  EXPECT_TRUE(cloud.retains(v1));
}

}  // namespace
}  // namespace orvane::membership_sync::testing
