// Journaled uploads: what a pass does when the push or the read-back does not go through.

#include <gtest/gtest.h>

#include "orvane/snapshot-format/digest.hpp"
#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

using Outcome = SnapshotSyncOutcome;

struct UploadTest : SyncFixture {};

// A well-formed revision of forty hex digits that parses but names none of the commits made here.
sc::SnapshotGitRevision other_revision() { return sc::SnapshotGitRevision::parse(std::string(40, '7')).value(); }

// An upload that reaches the cloud without being confirmed. The arrangement is in place before the
// first pass, and the result is what code_or_state() gives for that pass.
struct UnconfirmedUpload {
  std::string name;
  std::function<void(SyncFixture&, StepHooks&)> arrange;
  std::string result;
};

const std::vector<UnconfirmedUpload> unconfirmed_uploads{
    {"push_reports_another_head", [](SyncFixture&, StepHooks& hooks) { hooks.pushed_report = other_revision(); },
     "error snapshot_git_remote_changed"},
    {"nothing_accepted_yet",
     [](SyncFixture&, StepHooks& hooks) {
       hooks.published_filter = [](sc::SnapshotAcceptedState& state) { state.accepted = std::nullopt; };
     },
     "confirmation_pending"},
    {"service_busy",
     [](SyncFixture& fixture, StepHooks& hooks) {
       // The service turns busy only once the push step is done, so the requests before it succeed
       // and the read-back meets the busy answer. The fixture is captured by reference and
       // outlives the device that holds the hook.
       hooks.after = [&fixture](std::string_view step) {
         if (step == "push") fixture.cloud.answer_busy(1);
       };
     },
     "confirmation_pending"},
    {"another_revision_accepted",
     [](SyncFixture&, StepHooks& hooks) {
       // Dereferences the accepted value unchecked, so it relies on being called once the cloud
       // has accepted something, which on a first upload is after the push.
       hooks.published_filter = [](sc::SnapshotAcceptedState& state) { state.accepted->revision = other_revision(); };
     },
     "error snapshot_accepted_revision_changed"},
    {"other_content_accepted",
     [](SyncFixture&, StepHooks& hooks) {
       hooks.published_filter = [](sc::SnapshotAcceptedState& state) {
         state.accepted->snapshot_digest = std::string(64, '0');
       };
     },
     "error snapshot_acceptance_content_mismatch"},
};

struct UnconfirmedUploadTest : SyncFixture, ::testing::WithParamInterface<UnconfirmedUpload> {};

TEST_P(UnconfirmedUploadTest, KeepsItsJournal) {
  const UnconfirmedUpload& c = GetParam();
  auto a = device("a");
  c.arrange(*this, *a->hooks);
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), c.result);
  auto journal = a->journal();
  ASSERT_TRUE(journal);
  // The cloud was empty when this upload began, so there was no remote head to expect.
  EXPECT_FALSE(journal->expected_remote);
  EXPECT_FALSE(a->baseline(binding()));
  // Only pending cases can recover by repeating the pass. For the errors the test ends with the
  // kept journal and the missing baseline.
  if (c.result != "confirmation_pending") return;
  // The candidate is in the cloud: the next pass confirms it and closes the journal.
  *a->hooks = {};
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  EXPECT_FALSE(a->journal());
  // Compared with the copy of the journal taken after the first pass: the retry confirmed that
  // very candidate and did not replace it with a new commit.
  EXPECT_EQ(a->baseline(binding())->accepted.revision, journal->candidate);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnconfirmedUploadTest, ::testing::ValuesIn(unconfirmed_uploads),
                         [](const auto& info) { return info.param.name; });

struct RefusedFirstUploadTest : SyncFixture, ::testing::WithParamInterface<bool> {};

// A refusal is a definite answer that the commit is not in the cloud. There is nothing to confirm
// later, so the journal goes, unlike after an unconfirmed upload.
TEST_P(RefusedFirstUploadTest, ClearsItsJournal) {
  const bool capacity = GetParam();
  auto a = device("a");
  if (capacity) {
    cloud.refuse_next_push_over_capacity();
  } else {
    cloud.defer_next_push();
  }
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))),
            capacity ? "error snapshot_sync_capacity_exceeded" : "error snapshot_sync_upload_deferred");
  EXPECT_FALSE(a->journal());
  EXPECT_EQ(cloud.head(), "");
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedFirstUploadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "over_capacity" : "deferred"; });

// A merged upload stays journaled until the library takes it; a refused upload on top of it
// rewinds the journal to what the cloud already accepted.
TEST_F(UploadTest, RefusedUploadRewindsToTheAcceptedFallback) {
  auto a = device("a");
  auto b = device("b", 'd');
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(b->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "a"}}))), "confirmed");
  const SnapshotFileTree b_side = library({{"alpha", "one"}, {"gamma", "b"}});
  auto merged = b->pass(b_side);
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->report().state(), "apply_required");
  auto first = b->journal();
  ASSERT_TRUE(first);
  // No earlier upload was open when the merge was pushed, so there is nothing to fall back to.
  EXPECT_FALSE(first->fallback);

  // B has not applied the merge and changes its library once more; the cloud refuses the upload.
  cloud.refuse_next_push_over_capacity();
  EXPECT_EQ(code_or_state(b->pass(library({{"alpha", "one"}, {"gamma", "b"}, {"delta", "b"}}))),
            "error snapshot_sync_capacity_exceeded");
  auto rewound = b->journal();
  ASSERT_TRUE(rewound);
  // The refused attempt had journaled a newer commit with delta in it. Local revision and
  // candidate are back at the merge of alpha, beta and gamma, which the cloud did accept.
  EXPECT_EQ(rewound->local_revision, first->local_revision);
  EXPECT_EQ(rewound->candidate, first->candidate);
  EXPECT_FALSE(rewound->expected_remote);
  EXPECT_FALSE(rewound->fallback);
  EXPECT_EQ(rewound->previous, first->previous);
  // The head is still the merge, so the rewound journal describes a commit the cloud really has.
  EXPECT_EQ(cloud.head(), first->candidate.text());
}

TEST_F(UploadTest, JournalOfAnotherDeviceStopsThePass) {
  auto a = device("a");
  // Hides the acceptance from the read-back, which leaves a genuine journal behind for the test to
  // alter.
  a->hooks->published_filter = [](sc::SnapshotAcceptedState& state) { state.accepted = std::nullopt; };
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmation_pending");
  {
    auto run = a->engine();
    ASSERT_TRUE(run) << run.error();
    // The first value() unwraps the store's result, the second the optional journal.
    auto journal = run->store->pending_sync().value().value();
    auto foreign = journal;
    // Only the device id changes, from 32 times 'c' to 32 times 'e', so the later error can come
    // from nothing else in the journal.
    foreign.device_id = std::string(32, 'e');
    ASSERT_TRUE(run->store->save_pending_sync(journal, foreign));
    // Nothing is confirmed yet, so the journal cannot be finished either.
    auto finished = run->service->finish_operation(run->binding);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code(), "snapshot_baseline_stale");
  }
  *a->hooks = {};
  EXPECT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "error snapshot_sync_operation_identity_changed");
  // The journal stays in place: a device does not discard an operation recorded under another
  // device's id.
  EXPECT_TRUE(a->journal());
}

// What of an interrupted upload the cloud accepted: the journal's candidate when the cloud head
// contains it, else the fallback (what the cloud had accepted for an earlier upload) when that
// is contained.
TEST_F(UploadTest, RecoveryBasisComesFromTheCandidateOrTheFallback) {
  auto a = device("a");
  auto b = device("b", 'd');
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(b->pass(library({{"alpha", "one"}}))), "confirmed");
  ASSERT_EQ(code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "a"}}))), "confirmed");
  const SnapshotFileTree b_side = library({{"alpha", "one"}, {"gamma", "b"}});
  ASSERT_EQ(code_or_state(b->pass(b_side)), "apply_required");
  const auto merged = b->journal();
  ASSERT_TRUE(merged);
  const sc::SnapshotSyncRecoveryBasis from_candidate{merged->local_revision, merged->candidate};
  // Runs only the observing half of a pass on B and asks which basis it would recover from. ASSERT
  // macros need a function returning void, so failures are recorded with ADD_FAILURE and end in an
  // empty result, which matches no expected basis.
  auto basis = [&](const SnapshotFileTree& tree) -> std::optional<sc::SnapshotSyncRecoveryBasis> {
    auto run = b->engine();
    if (!run) {
      ADD_FAILURE() << run.error();
      return std::nullopt;
    }
    auto observed = run->service->capture_and_observe(run->binding, b->access(), tree, b->next_time());
    if (!observed) {
      ADD_FAILURE() << observed.error().code();
      return std::nullopt;
    }
    auto found = run->service->recovery_basis(*observed, observed->cloud_acceptance);
    if (!found) {
      ADD_FAILURE() << found.error().code();
      return std::nullopt;
    }
    return *found;
  };
  // The merge is itself the cloud head, so the head contains the candidate and the candidate is
  // chosen.
  EXPECT_EQ(basis(b_side), from_candidate);

  // B edits again before applying the merge; A's next merge lands right before B's push.
  const SnapshotFileTree b_again = library({{"alpha", "one"}, {"gamma", "b"}, {"delta", "b"}});
  std::string a_result;
  // Runs a whole pass of A inside B's pass, after B prepared its commit and before it is pushed.
  // The cloud head then no longer is the one B built on. A's tree lacks gamma because A has not
  // applied B's merge.
  b->hooks->before_push = [&] {
    a_result = code_or_state(a->pass(library({{"alpha", "one"}, {"beta", "a"}, {"epsilon", "a"}})));
  };
  EXPECT_EQ(code_or_state(b->pass(b_again)), "error snapshot_git_remote_changed");
  EXPECT_EQ(a_result, "apply_required");
  const auto refused = b->journal();
  ASSERT_TRUE(refused);
  // The journal now names B's newer commit, which did not reach the cloud. The merge moved into
  // the fallback, and since A's latest commit builds on it, the head contains it and recovery
  // picks it.
  EXPECT_NE(refused->candidate, merged->candidate);
  EXPECT_EQ(refused->fallback, from_candidate);
  EXPECT_EQ(basis(b_again), from_candidate);

  // The next pass merges on that basis and keeps every side's change.
  auto next = b->pass(b_again);
  ASSERT_TRUE(next) << next.error();
  auto* apply = std::get_if<Outcome::ApplyRequired>(&next->value);
  ASSERT_NE(apply, nullptr) << next->report().state();
  // alpha is common, beta and epsilon come from A, gamma and delta from B. delta was only in the
  // refused commit, so its presence shows that the failed upload cost B nothing.
  EXPECT_EQ(apply->tree,
            library({{"alpha", "one"}, {"beta", "a"}, {"delta", "b"}, {"epsilon", "a"}, {"gamma", "b"}}));
  EXPECT_EQ(apply->baseline.accepted.revision.text(), cloud.head());
}

}  // namespace
}  // namespace orvane::membership_sync::testing
