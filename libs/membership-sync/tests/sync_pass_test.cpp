// One sync pass against the local cloud service, with real repositories and a real state
// database on each device.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/snapshot-format/digest.hpp"
#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

using Outcome = SnapshotSyncOutcome;

struct SyncPassTest : SyncFixture {};

TEST_F(SyncPassTest, FirstPassOnAnEmptyCloudCommitsAndUploads) {
  auto a = device("a");
  const SnapshotFileTree tree = library({{"alpha", "one"}});
  auto outcome = a->pass(tree);
  ASSERT_TRUE(outcome) << outcome.error();
  // get_if yields null when the pass ended in another alternative, so the assertion below can name
  // the actual state before anything is dereferenced.
  auto* confirmed = std::get_if<Outcome::Confirmed>(&outcome->value);
  ASSERT_NE(confirmed, nullptr) << outcome->report().state();

  EXPECT_EQ(local_log(*a), "Save local account snapshot");
  EXPECT_EQ(confirmed->baseline.accepted.revision.text(), cloud.head());
  EXPECT_EQ(confirmed->baseline.accepted.snapshot_digest, snapshot_format::snapshot_digest(tree));
  // The baseline read back from the device's store has to equal the one the pass returned. Later
  // passes start from the stored one.
  EXPECT_EQ(a->baseline(binding()), confirmed->baseline);
  EXPECT_FALSE(a->journal());
  EXPECT_TRUE(cloud.retains(cloud.head()));

  // Nothing changed: the second pass confirms the same state and commits nothing new.
  auto again = a->pass(tree);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->report().state(), "confirmed");
  EXPECT_EQ(local_log(*a), "Save local account snapshot");
  // Still the single push of the first pass. A confirmed state alone would not show that the
  // second pass uploaded nothing.
  EXPECT_EQ(cloud.pushes(), 1u);
}

TEST_F(SyncPassTest, ALocalChangeGoesUpAsOneCommitOnTheCloudHead) {
  auto a = device("a");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "two"}}))), "confirmed");
  const std::string first = cloud.head();

  // Only this device changed: its own commit is pushed on top of the cloud head, no merge over it.
  const SnapshotFileTree changed = library({{"alpha", "one, changed"}, {"beta", "two"}});
  auto outcome = a->pass(changed);
  ASSERT_EQ(code_or_state(outcome), "confirmed");
  const std::string dir = "--git-dir=" + cloud.repository().string();
  // %P prints every parent hash, so exact equality with one hash and the subject also rules out a
  // merge commit, which would print two.
  EXPECT_EQ(cloud.git({dir, "log", "-1", "--format=%P %s", "refs/heads/main"}),
            first + " Save local account snapshot");
  // git log lists the newest first: the local branch holds exactly two commits, and its tip is the
  // commit the cloud now has as head.
  EXPECT_EQ(local_log(*a, "%H"), cloud.head() + "\n" + first);
  EXPECT_EQ(std::get<Outcome::Confirmed>(outcome->value).baseline.accepted.snapshot_digest,
            snapshot_format::snapshot_digest(changed));
  // The pushed commit carries the changed file and nothing else new.
  EXPECT_EQ(cloud.git({dir, "diff-tree", "-r", "--name-only", "--no-commit-id", "refs/heads/main"}),
            "library/skills/alpha/content/SKILL.md");
  EXPECT_FALSE(a->journal());
}

TEST_F(SyncPassTest, ModelEqualTreesConfirmWithoutUpload) {
  auto a = device("a");
  // B gets its own device id and has never synced, so it meets the cloud's content without a
  // baseline of its own.
  auto b = device("b", 'd');
  const SnapshotFileTree tree = library({{"alpha", "one"}});
  ASSERT_TRUE(a->pass(tree));

  // The same snapshot written with other bytes: JSON indented differently.
  SnapshotFileTree respelled = tree;
  bool changed = false;
  for (auto& [path, file] : respelled) {
    if (!path.ends_with(".json")) continue;
    auto value = nlohmann::json::parse(file.bytes.begin(), file.bytes.end());
    const std::string compact = value.dump() + "\n";
    // Size serves as a cheap test for a different spelling. A file that is already compact with a
    // final newline keeps its size and is skipped; the first one that shrinks or grows is
    // rewritten, and one is enough.
    if (compact.size() == file.bytes.size()) continue;
    file.bytes.assign(compact.begin(), compact.end());
    changed = true;
    break;
  }
  ASSERT_TRUE(changed);
  // Trees compare byte for byte, so they differ here although the parsed JSON is equal. Without
  // this check the test could pass on identical input.
  ASSERT_NE(respelled, tree);

  auto outcome = b->pass(respelled);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->report().state(), "confirmed");
  // The one push is A's. B confirms against the existing head and records it as its baseline,
  // without a commit of its own going up.
  EXPECT_EQ(cloud.pushes(), 1u);
  EXPECT_EQ(b->baseline(binding())->accepted.revision.text(), cloud.head());
}

// One way in which the cloud stops matching what the device confirmed earlier. The name becomes
// the test's suffix, so it has to be unique and limited to letters, digits and underscores.
struct RemoteChange {
  std::string name;
  std::function<void(SyncFixture&, SyncDevice&)> arrange;
};

const std::vector<RemoteChange> remote_changes{
    {"branch_while_nothing_is_accepted",
     [](SyncFixture&, SyncDevice& on) {
       // The branch stays in the cloud while the observed state says nothing was accepted, a
       // combination that contradicts itself.
       on.hooks->accepted_filter = [](sc::SnapshotAcceptedState& state) { state.accepted = std::nullopt; };
     }},
    {"baseline_of_this_generation_while_the_cloud_lost_its_branch",
     [](SyncFixture& fixture, SyncDevice&) { fixture.cloud.drop_branch(); }},
};

struct RemoteChangeTest : SyncFixture, ::testing::WithParamInterface<RemoteChange> {};

TEST_P(RemoteChangeTest, StopsThePass) {
  auto a = device("a");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  // The arrangement comes after a confirmed pass, so the device already holds a baseline. The same
  // tree is passed again below, which leaves the cloud side as the only difference.
  GetParam().arrange(*this, *a);
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "error snapshot_git_remote_changed");
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteChangeTest, ::testing::ValuesIn(remote_changes),
                         [](const auto& info) { return info.param.name; });

TEST_F(SyncPassTest, ForeignOrNewerBaselineFailsBeforeAnyCommit) {
  auto a = device("a");
  // A well-formed baseline under the current binding. Each case copies it and alters the binding,
  // so the error comes from that and not from a malformed revision or digest.
  const sc::SnapshotSyncBaseline stored{binding(), {sc::SnapshotGitRevision::parse(std::string(40, '1')).value(),
                                                    std::string(64, '2')},
                                        std::string(64, '3')};
  std::vector<std::pair<std::string, sc::SnapshotSyncBaseline>> cases;
  auto newer = stored;
  // Has to be above what cloud.generation() reports, or the case would no longer describe a
  // baseline from a later generation.
  newer.binding.generation = 2;
  cases.emplace_back("higher generation", newer);
  auto foreign = stored;
  // Keeps the cloud's origin and changes the repository path along with the account id, so
  // comparing origins alone would not notice the difference.
  foreign.binding.git_uri = cloud.origin() + "/m-" + std::string(32, 'b') + "/center-library.git";
  foreign.binding.account_id = std::string(64, 'b');
  cases.emplace_back("another repository", foreign);
  for (const auto& [name, baseline] : cases) {
    SCOPED_TRACE(name);
    // Replaces the baseline the engine reads as its latest. Both cases share device A, which has
    // not completed a pass, so the empty log below holds for the second case only if the first
    // left no commit either.
    a->hooks->forged_latest_baseline = baseline;
    EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "error snapshot_baseline_invalid");
    EXPECT_EQ(local_log(*a), "");
  }
}

TEST_F(SyncPassTest, AccessOfAnotherAccountFailsBeforeAnyPort) {
  auto a = device("a");
  auto run = a->engine();
  ASSERT_TRUE(run) << run.error();
  // Device id and token are the ones device A uses; only the account id differs from the binding.
  // The rejection therefore rests on the account alone.
  account_contracts::AccountAccess other{std::string(64, 'b'), std::string(32, 'c'), token};
  auto outcome = run->service->synchronize(run->binding, other, library({{"alpha", "one"}}), 1);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "account_credentials_invalid");
  // The store is asked through the same engine: it has no head, so the library was not committed
  // before the access was checked.
  EXPECT_FALSE(run->store->head().value());
}

TEST_F(SyncPassTest, AppliesWhatOnlyTheCloudChanged) {
  auto a = device("a");
  auto b = device("b", 'd');
  const SnapshotFileTree start = library({{"alpha", "one"}});
  ASSERT_EQ(code_or_state(a->pass(start)), "confirmed");
  ASSERT_EQ(code_or_state(b->pass(start)), "confirmed");

  // Only the cloud moved on: B must take it, nothing is uploaded.
  const SnapshotFileTree added = library({{"alpha", "one"}, {"beta", "two"}});
  ASSERT_EQ(code_or_state(a->pass(added)), "confirmed");
  // Counted after A's second upload, so that any push by B in the next pass would show up as a
  // difference.
  const std::size_t pushes = cloud.pushes();
  auto apply = b->pass(start);
  ASSERT_TRUE(apply) << apply.error();
  auto* required = std::get_if<Outcome::ApplyRequired>(&apply->value);
  ASSERT_NE(required, nullptr) << apply->report().state();
  EXPECT_EQ(required->tree, added);
  // The digest describes the library B passed in, not the tree to be applied. It ties the result
  // to the state it was computed from: here {alpha}, while the tree to apply is {alpha, beta}.
  EXPECT_EQ(required->expected_local_digest, snapshot_format::snapshot_digest(start));
  EXPECT_EQ(required->baseline.accepted.revision.text(), cloud.head());
  EXPECT_EQ(cloud.pushes(), pushes);
}

TEST_F(SyncPassTest, MergeOfBothSidesIsUploadedAndHandedBack) {
  auto a = device("a");
  auto b = device("b", 'd');
  const SnapshotFileTree start = library({{"alpha", "one"}});
  ASSERT_EQ(code_or_state(a->pass(start)), "confirmed");
  ASSERT_EQ(code_or_state(b->pass(start)), "confirmed");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "two"}}))), "confirmed");

  // Both sides changed: the merge is committed with both parents, uploaded and handed back.
  const SnapshotFileTree b_side = library({{"alpha", "one"}, {"gamma", "three"}});
  auto merged = b->pass(b_side);
  ASSERT_TRUE(merged) << merged.error();
  auto* merged_apply = std::get_if<Outcome::ApplyRequired>(&merged->value);
  ASSERT_NE(merged_apply, nullptr) << merged->report().state();
  EXPECT_EQ(merged_apply->tree, library({{"alpha", "one"}, {"beta", "two"}, {"gamma", "three"}}));
  EXPECT_EQ(merged_apply->expected_local_digest, snapshot_format::snapshot_digest(b_side));
  EXPECT_EQ(merged_apply->baseline.accepted.revision.text(), cloud.head());
  // The format also prints the parents after the subject, and older commits follow. The first 23
  // characters are exactly the length of the expected subject.
  EXPECT_EQ(local_log(*b, "%s %p").substr(0, 23), "Merge account snapshots");
  // Parent hashes are separated by a space, so finding one means the cloud head has at least two
  // parents. A plain commit would print a single hash.
  EXPECT_EQ(cloud.git({"--git-dir=" + cloud.repository().string(), "log", "-1", "--format=%P", "refs/heads/main"})
                .find(' ') != std::string::npos,
            true);
  // The merged upload keeps its journal for the local apply.
  auto journal = b->journal();
  // Unlike a confirmed pass, this one leaves its journal open: the upload is accepted, but B's
  // library does not contain the merged tree yet.
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->candidate, merged_apply->baseline.accepted.revision);
}

TEST_F(SyncPassTest, ConflictsAreReportedAndNothingIsWritten) {
  auto a = device("a");
  auto b = device("b", 'd');
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(b->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "cloud side"}}))), "confirmed");
  const std::string head = cloud.head();
  // Taken after B's confirmed pass and before the conflicting one, so the comparison below shows
  // that the baseline did not advance to A's newer commit.
  const auto before = b->baseline(binding());
  // Both sides rewrote the same skill, alpha, from the common text "one", so neither version can
  // be taken without losing the other.
  auto outcome = b->pass(library({{"alpha", "local side"}}));
  ASSERT_TRUE(outcome) << outcome.error();
  auto* conflicts = std::get_if<Outcome::Conflicts>(&outcome->value);
  ASSERT_NE(conflicts, nullptr) << outcome->report().state();
  EXPECT_FALSE(conflicts->conflicts.empty());
  EXPECT_EQ(cloud.head(), head);
  EXPECT_EQ(b->baseline(binding()), before);
  EXPECT_FALSE(b->journal());
}

TEST_F(SyncPassTest, ReviewedJournalBlocksEveryPass) {
  auto a = device("a");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  {
    auto run = a->engine();
    ASSERT_TRUE(run) << run.error();
    // The outer value() unwraps the store's result, the inner one the optional head. The confirmed
    // pass above guarantees that a head exists.
    const auto head = run->store->head().value().value();
    // All the revisions are the head that is already confirmed, so nothing is left to upload. What
    // stops the passes is the reviewed intent in the journal.
    sc::SnapshotPendingSync journal{sc::reviewed_journal_version, run->binding, a->access().device_id,
                                    a->baseline(binding()), head, head, head, std::nullopt,
                                    sc::SnapshotReviewedSyncIntent{{}, {sc::SnapshotPendingProtection::DirectOverwrite{}},
                                                                   std::nullopt}};
    // The first argument is the journal being replaced. There is none, because the confirmed pass
    // cleared its own.
    ASSERT_TRUE(run->store->save_pending_sync(std::nullopt, journal));
  }
  // The unchanged library is blocked just like the changed one, so the stop does not depend on
  // whether there is something to sync.
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "error snapshot_sync_review_required");
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "two"}}))), "error snapshot_sync_review_required");
}

// A device whose state database was reset beside a kept sync folder has no baseline; the git
// ancestor makes the emptied library look like deletions of everything.
TEST_F(SyncPassTest, ResetStateDatabaseBesideKeptSyncFolderNeedsInitialization) {
  auto a = device("a");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "two"}}))), "confirmed");
  const std::string head = cloud.head();
  const std::filesystem::path data = a->data();
  // Destroys the device before its database files are removed; the path was copied first because
  // the pointer is null afterwards.
  a.reset();
  // SQLite's side files go too, since a leftover log could be replayed into the new database.
  // remove() returns false for a file that does not exist, so it does not matter which of them are
  // present.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(data / (std::string("state.sqlite3") + suffix));
  // Same name and id as before, so this is the same device and directory: the account-sync folder
  // is still there, only the database is new.
  auto reset = device("a");
  auto outcome = reset->pass(library({}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->report().state(), "initialization_required");
  // An unchanged head shows that the empty library was not uploaded as a deletion of alpha and
  // beta.
  EXPECT_EQ(cloud.head(), head);
  EXPECT_FALSE(reset->journal());
}

TEST_F(SyncPassTest, FailingJournalClearAfterConfirmationStillConfirms) {
  auto a = device("a");
  // Returning false makes a step fail. Only the clearing of the journal is hit, and all earlier
  // steps of the pass run normally.
  a->hooks->allow = [](std::string_view step) { return step != "clear_pending_sync"; };
  auto outcome = a->pass(library({{"alpha", "one"}}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->report().state(), "confirmed");
  // Journal and baseline exist together here, which means the baseline is saved before the journal
  // is cleared. A failure between the two leaves a finished upload that can still be recognised.
  ASSERT_TRUE(a->journal());
  EXPECT_EQ(a->baseline(binding())->accepted.revision.text(), cloud.head());

  // The next pass closes it.
  a->hooks->allow = nullptr;
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  EXPECT_FALSE(a->journal());
}

}  // namespace
}  // namespace orvane::membership_sync::testing
