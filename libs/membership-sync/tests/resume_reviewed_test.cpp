// Reviewed restores interrupted before their local apply, and the check of a protection kept
// as a retained cloud version.

#include <functional>

#include <gtest/gtest.h>

#include "orvane/snapshot-format/digest.hpp"
#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

// Adds nothing to the fixture; it gives the two plain tests a suite name of their own. The
// table-driven test derives from the same fixture separately because it also needs gtest's
// parameter interface.
struct ResumeReviewedTest : SyncFixture {};

// Device a publishes one library, then device b, holding a different one, protects its state and
// is interrupted before the chosen cloud tree reaches its library. Resuming must return what the
// caller needs to finish the apply, and the caller must then close the operation before ordinary
// passes work again.
TEST_F(ResumeReviewedTest, PublishedRestoreIsHandedBackForTheLocalApply) {
  auto a = device("a");
  auto b = device("b", 'd');
  const SnapshotFileTree cloud_tree = library({{"alpha", "cloud"}});
  ASSERT_EQ(code_or_state(a->pass(cloud_tree)), "confirmed");
  const SnapshotFileTree local = library({{"beta", "local"}});

  auto run = b->engine();
  ASSERT_TRUE(run) << run.error();
  SnapshotSyncService& engine = *run->service;
  // The observation has to come first: the protection step takes it as input, so both work from
  // the same local and cloud state.
  auto observation = engine.observe_review(run->binding, b->access(), local, b->next_time());
  ASSERT_TRUE(observation) << observation.error().code();
  auto protection = engine.protect_review_locally_saved_state(*observation, b->access(), b->next_time(), {});
  ASSERT_TRUE(protection) << protection.error().code();
  EXPECT_TRUE(cloud.retains(protection->protection.text()));

  // The process stopped here; the library still holds the local state. A pass must wait.
  auto blocked = engine.synchronize(run->binding, b->access(), local, b->next_time());
  // An unfinished reviewed operation makes an ordinary pass fail instead of merging or pushing,
  // even though neither library nor cloud has changed since the protection.
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), "snapshot_sync_review_required");

  auto resumed = engine.resume_reviewed(run->binding, b->access(), local, b->next_time());
  ASSERT_TRUE(resumed) << resumed.error().code();
  // The resumed value is a variant: this alternative asks the caller to apply a tree, while a
  // SnapshotSyncOutcome would report a sync result. get_if returns null on the wrong alternative,
  // so the test fails cleanly instead of throwing.
  auto* application = std::get_if<ReviewedRecoveryApplication>(&resumed->value);
  ASSERT_NE(application, nullptr);
  EXPECT_FALSE(application->rerun);
  EXPECT_EQ(application->tree, cloud_tree);
  // The digest is that of the library about to be replaced (beta), not of the tree to be written
  // (alpha), so the caller can tell whether the library still holds the reviewed state.
  EXPECT_EQ(application->expected_local_digest, snapshot_format::snapshot_digest(local));
  // Resuming must yield the same baseline the protection step returned; a different one would make
  // the later confirmation and finish refer to another operation.
  EXPECT_EQ(application->baseline, protection->baseline);

  // The local apply confirms the baseline; closing the operation moves the branch and the journal goes.
  ASSERT_TRUE(b->baselines()->confirm_sync_baseline(std::nullopt, application->baseline));
  ASSERT_TRUE(engine.finish_reviewed_operation(application->baseline));
  // Finishing has two visible effects: no journal is left, and the local head is the accepted
  // revision. The pass below uses cloud_tree because that is what the library would hold after the
  // apply.
  EXPECT_FALSE(run->store->pending_sync().value());
  EXPECT_EQ(run->store->head().value(), application->baseline.accepted.revision);
  auto again = engine.synchronize(run->binding, b->access(), cloud_tree, b->next_time());
  ASSERT_TRUE(again) << again.error().code();
  EXPECT_EQ(again->report().state(), "confirmed");
}

// Unwraps the parse result without a check, so pass it text already known to be a revision id,
// such as the fixture's cloud.head().
sc::SnapshotGitRevision parse_revision(const std::string& text) { return sc::SnapshotGitRevision::parse(text).value(); }

// A reviewed restore that journaled the user's decision but whose push did not go out (the
// cloud deferred it here; a crash before the push leaves the same journal).
struct Interruption {
  // Doubles as the gtest case suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  // Restoring a retained version rather than the current cloud state.
  bool history;
  // What happened before the next pass.
  bool edit_library;
  // Moves the cloud branch to a new commit whose parent is the head recorded in the journal.
  bool move_cloud;
  // Drops the first published version, which is the restore target in a history case.
  bool drop_version;
  // "applied", "initialization_required" or "error <code>".
  std::string result;
};

// The flags follow the field order history, edit_library, move_cloud, drop_version. For example,
// false, false, true, false restores the current cloud state after the branch has moved, which
// must end in a new review instead of a push.
const std::vector<Interruption> interruptions{
    {"cloud_restore_with_both_sides_unchanged", false, false, false, false, "applied"},
    {"cloud_restore_after_the_cloud_moved_on", false, false, true, false, "initialization_required"},
    {"cloud_restore_after_a_library_edit", false, true, false, false, "initialization_required"},
    {"history_restore_with_both_sides_unchanged", true, false, false, false, "applied"},
    {"history_restore_of_a_version_dropped_meanwhile", true, false, false, true,
     "error snapshot_history_version_unavailable"},
};

struct InterruptedRestoreTest : SyncFixture, ::testing::WithParamInterface<Interruption> {};

// Each case builds a journal by deferring the push, optionally changes one side, then resumes. The
// end state must be one of three: the candidate pushed and handed back, a fresh review requested,
// or an error that leaves cloud and journal as they were.
TEST_P(InterruptedRestoreTest, IsPushedOnlyWhenNeitherSideMoved) {
  const Interruption& c = GetParam();
  auto a = device("a");
  const SnapshotFileTree first = library({{"alpha", "one"}});
  ASSERT_EQ(code_or_state(a->pass(first)), "confirmed");
  const std::string v1 = cloud.head();
  const SnapshotFileTree local = library({{"alpha", "two"}});
  // A history case publishes "two" as well, so the cloud head equals the library and "one" is an
  // older version. Otherwise the head stays at "one" and "two" is unpublished. Either way the tree
  // to restore is `first`.
  if (c.history) {
    ASSERT_EQ(code_or_state(a->pass(local)), "confirmed");
  }
  const std::string expected_remote = cloud.head();

  auto run = a->engine();
  ASSERT_TRUE(run) << run.error();
  SnapshotSyncService& engine = *run->service;
  auto observation = engine.observe_review(run->binding, a->access(), local, a->next_time());
  ASSERT_TRUE(observation) << observation.error().code();
  // Armed after the setup passes, since an earlier push would use up the deferral, and before the
  // publication it must hit. The push made while resuming goes through.
  cloud.defer_next_push();
  if (c.history) {
    auto target = engine.history_target(*observation, a->access(), parse_revision(v1));
    ASSERT_TRUE(target) << target.error().code();
    auto publication =
        engine.prepare_history_publication(*observation, target->lookup, target->tree, true, a->next_time());
    ASSERT_TRUE(publication && publication->protection);
    // The test fills in the user's decision itself: the state to keep is the publication's
    // protected cloud version, and the lookup names the history version being restored so that
    // resuming can find it again.
    publication->reviewed = sc::SnapshotReviewedSyncIntent{
        {}, {sc::SnapshotPendingProtection::CloudVersion{*publication->protection}}, target->lookup};
    sc::SnapshotHistoryRestoreProgress progress;
    auto published = engine.publish_history_restore(*observation, a->access(), target->lookup, *publication, progress);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().code(), "snapshot_sync_upload_deferred");
  } else {
    // For a current-cloud restore the protection step does the push itself, so the deferral
    // surfaces here and no separate publish call follows.
    auto protection = engine.protect_review_locally_saved_state(*observation, a->access(), a->next_time(), {});
    ASSERT_FALSE(protection);
    EXPECT_EQ(protection.error().code(), "snapshot_sync_upload_deferred");
  }
  // The journal was written before the push failed. This copy is the reference for the later
  // checks that resuming kept it unchanged or pushed exactly its candidate.
  const auto journal = run->store->pending_sync().value();
  ASSERT_TRUE(journal && journal->reviewed);
  ASSERT_TRUE(journal->expected_remote);
  EXPECT_EQ(journal->expected_remote->text(), expected_remote);
  // The cloud head has not moved, which proves the deferred push left the branch alone.
  EXPECT_EQ(cloud.head(), expected_remote);

  SnapshotFileTree now = local;
  if (c.edit_library) now = library({{"alpha", "three"}});
  if (c.move_cloud) {
    const auto elsewhere = run->store->create_commit(library({{"alpha", "elsewhere"}}), {parse_revision(expected_remote)},
                                                     {"Save local account snapshot", a->next_time()});
    ASSERT_TRUE(elsewhere);
    cloud.move_branch(run->store->repository(), elsewhere->text());
  }
  if (c.drop_version) cloud.drop_version(v1);
  // Read after the case's own changes, so a later difference can come from the resume call alone.
  const std::string cloud_before = cloud.head();

  auto resumed = engine.resume_reviewed(run->binding, a->access(), now, a->next_time());
  // A failed resume must be repeatable: the branch has not moved and the journal is identical to
  // the one saved before.
  if (c.result.starts_with("error ")) {
    ASSERT_FALSE(resumed);
    EXPECT_EQ("error " + std::string(resumed.error().code()), c.result);
    EXPECT_EQ(cloud.head(), cloud_before);
    EXPECT_EQ(run->store->pending_sync().value(), journal);
    return;
  }
  ASSERT_TRUE(resumed) << resumed.error().code();
  if (c.result == "applied") {
    auto* application = std::get_if<ReviewedRecoveryApplication>(&resumed->value);
    ASSERT_NE(application, nullptr);
    EXPECT_FALSE(application->rerun);
    EXPECT_EQ(application->tree, first);
    EXPECT_EQ(application->expected_local_digest, snapshot_format::snapshot_digest(local));
    EXPECT_EQ(application->baseline.accepted.revision, journal->candidate);
    EXPECT_EQ(cloud.head(), journal->candidate.text());
    // Both kinds of restore journal a CloudVersion here, and std::get throws on another
    // alternative. The overwritten local state must still be retained after the candidate becomes
    // the head.
    const auto& kept = std::get<sc::SnapshotPendingProtection::CloudVersion>(journal->reviewed->protection.value);
    EXPECT_TRUE(cloud.retains(kept.protected_revision.text()));
    return;
  }
  auto* outcome = std::get_if<SnapshotSyncOutcome>(&resumed->value);
  ASSERT_NE(outcome, nullptr);
  auto* initialization = std::get_if<SnapshotSyncOutcome::InitializationRequired>(&outcome->value);
  ASSERT_NE(initialization, nullptr) << outcome->report().state();
  // The new review must be based on the cloud as it is now: in the moved case that is the
  // "elsewhere" commit, not the journal's expected remote.
  EXPECT_EQ(initialization->remote.revision.text(), cloud_before);
  EXPECT_EQ(cloud.head(), cloud_before);
  // The journal waits for the user's next review; an edited library is saved as a new commit.
  EXPECT_EQ(run->store->pending_sync().value(), journal);
  // Compares two booleans. With the library still at "two" the revision is the journaled one, so
  // both are false; after the edit to "three" a new commit is made, so both are true.
  EXPECT_EQ(initialization->local_revision != journal->local_revision, c.edit_library);
  EXPECT_EQ(run->store->head().value(), initialization->local_revision);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedRestoreTest, ::testing::ValuesIn(interruptions),
                         [](const auto& info) { return info.param.name; });

// Two passes leave v1 holding "one" and v2 holding "two". The journal names v1 as the local state,
// so a claimed protection counts only if the retained version still matches that state.
TEST_F(ResumeReviewedTest, ACloudVersionProtectionMustStillHoldTheProtectedState) {
  auto a = device("a");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  const auto v1 = parse_revision(cloud.head());
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "two"}}))), "confirmed");
  const auto v2 = parse_revision(cloud.head());
  auto run = a->engine();
  ASSERT_TRUE(run) << run.error();
  SnapshotSyncService& engine = *run->service;
  // Only the store is supplied. Rows using this service must be decided before a null collaborator
  // is needed: protections that are not cloud versions pass, and a cloud version ends in
  // snapshot_remote_unavailable.
  SnapshotSyncService without_history(run->watched_store, nullptr, nullptr, nullptr, nullptr);
  // A restore that kept the local state of v1 as a cloud version.
  const sc::SnapshotPendingSync journal{sc::reviewed_journal_version,
                                        run->binding,
                                        a->access().device_id,
                                        a->baseline(binding()),
                                        v1,
                                        v2,
                                        v2,
                                        std::nullopt,
                                        sc::SnapshotReviewedSyncIntent{
                                            {}, {sc::SnapshotPendingProtection::CloudVersion{v1}}, std::nullopt}};
  auto kept = [](const sc::SnapshotGitRevision& version) {
    return sc::SnapshotPendingProtection{sc::SnapshotPendingProtection::CloudVersion{version}};
  };
  struct Row {
    const char* name;
    // Runs just before the row's check; left empty, the row uses the cloud as the previous rows
    // left it.
    std::function<void()> before;
    SnapshotSyncService* engine;
    sc::SnapshotPendingProtection protection;
    std::string code;
  };
  // In order: each row keeps what the rows above changed in the cloud.
  const Row rows[] = {
      {"a direct overwrite has nothing to check", {}, &without_history,
       {sc::SnapshotPendingProtection::DirectOverwrite{}}, "ok"},
      {"a local backup is not the engine's to check", {}, &without_history,
       {sc::SnapshotPendingProtection::LocalBackup{home.path() / "nowhere", {}}}, "ok"},
      {"the retained local state", {}, &engine, kept(v1), "ok"},
      {"no history control", {}, &without_history, kept(v1), "snapshot_remote_unavailable"},
      {"a version holding another state", {}, &engine, kept(v2), "snapshot_sync_saved_protection_unavailable"},
      {"content changed in the history", [&] { cloud.alter_version(v1.text(), std::string(64, '0')); }, &engine,
       kept(v1), "snapshot_sync_saved_protection_unavailable"},
      {"deleted from the history", [&] { cloud.drop_version(v2.text()); }, &engine, kept(v2),
       "snapshot_history_version_unavailable"},
      {"retained again under a newer generation", [&] { cloud.reprovision(true); }, &engine, kept(v1),
       "snapshot_sync_saved_protection_unavailable"},
  };
  for (const Row& row : rows) {
    if (row.before) row.before();
    auto checked = row.engine->validate_protected_version(journal, a->access(), row.protection);
    EXPECT_EQ(checked ? "ok" : std::string(checked.error().code()), row.code) << row.name;
  }
  // The table dropped v2 alone, so v1 must have survived the checks and the reprovisioning.
  EXPECT_TRUE(cloud.retains(v1.text()));
}

}  // namespace
}  // namespace orvane::membership_sync::testing
