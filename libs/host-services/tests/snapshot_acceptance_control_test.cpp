/*
 * Checks which commit the acceptance control reports as accepted for a remote, and which error
 * code a refused read ends in. A test publishes commits from a device's store, sets the generation
 * the service answers, calls accepted or published, and compares the returned state. What a call
 * cost is read from two records: the git runs in recording and the HTTP requests the service
 * received. The control works on the fixture's own transport, so a fetch or a lease made directly
 * on that transport changes what the next read does. The last test maps error values alone and
 * needs no fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvane/host-services/snapshot_acceptance_control.hpp"
#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "snapshot_transport_fixture.hpp"

namespace orvane::host_services {
namespace {

using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotAcceptedState;
using sync_contracts::SnapshotRemoteError;
using testing::HttpResponse;

// Reduces a result to "ok" or its error code, so one comparison shows both that a call was refused
// and why.
template <typename T>
std::string remote_outcome(const std::expected<T, SnapshotRemoteError>& result) {
  return result ? "ok" : std::string(result.error().code());
}

struct AcceptanceTest : testing::SnapshotTransportFixture {
  std::shared_ptr<GitSnapshotAcceptanceControl> acceptance;

  void SetUp() override {
    // The base set-up goes first because the lines below use service and transport, which are
    // inherited from it.
    SnapshotTransportFixture::SetUp();
    auto control = HttpSnapshotRepositoryControl::create(service.origin(), service.origin(), service.ca_pem());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // null acceptance pointer.
    ASSERT_TRUE(control.has_value());
    acceptance = std::make_shared<GitSnapshotAcceptanceControl>(transport, *control);
  }
  void report_generation(std::uint64_t generation) {
    service.answer_json("/sync/repository/status",
                        HttpResponse::json(200, R"({"generation":)" + std::to_string(generation) + "}"));
  }
  // Counts by exact request target, so other requests the service may have received do not disturb
  // the expectations.
  std::size_t status_requests() const {
    std::size_t count = 0;
    for (const auto& request : service.requests()) count += request.target == "/sync/repository/status" ? 1 : 0;
    return count;
  }
  // Works out the expected state from this device's own store instead of taking it from the
  // control. The store must already hold the revision, so for a commit made on another device this
  // may be called only after the read under test has brought it in.
  SnapshotAcceptance acceptance_of(const SnapshotGitRevision& revision) const {
    return {revision, snapshot_format::snapshot_digest(store->read(revision).value())};
  }
};

TEST_F(AcceptanceTest, AnEmptyCloudAcceptsNothingButStillChecksTheGeneration) {
  report_generation(1);
  auto state = acceptance->accepted(remote(), token);
  ASSERT_TRUE(state.has_value()) << state.error().code();
  // Nothing was published, so the accepted commit is empty, yet the account and generation are
  // filled in and the call counts as a success.
  EXPECT_EQ(*state, (SnapshotAcceptedState{account, std::nullopt, 1}));
  EXPECT_EQ(status_requests(), 1u);

  // The service moves on to 2 while the same remote is used, so the read that passed at 1 is now
  // refused, even with no commit to report.
  report_generation(2);
  EXPECT_EQ(remote_outcome(acceptance->accepted(remote(), token)), "snapshot_remote_generation_changed");
}

TEST_F(AcceptanceTest, APublishedAncestorOfTheHeadIsAcceptedWithItsOwnDigest) {
  // Another device published `first` and then `second` on top of it.
  auto other = open_device("other", 1);
  const auto first = commit(*other, "first");
  const auto second = commit(*other, "second", {first});
  // This commit is left out of the parents of the published one, so neither the cloud nor this
  // device's store gets to hold it.
  const auto missing = commit(*other, "only on the other device");
  publish_to_cloud(*other, second);
  // Held by this device but with no parent named, so it is not part of the published history of
  // first and second.
  const auto diverged = commit(*store, "diverged");

  struct Case {
    std::string name;
    // Empty means the case calls accepted, which asks about the head; otherwise published is asked
    // about this commit.
    std::optional<SnapshotGitRevision> published;
    std::optional<SnapshotGitRevision> accepted;
  };
  for (const Case& c : std::vector<Case>{
           {"the head", std::nullopt, second},
           {"an ancestor of the head", first, first},
           {"the head itself", second, second},
           {"a diverged line", diverged, std::nullopt},
           {"missing here", missing, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    report_generation(1);
    auto state =
        c.published ? acceptance->published(remote(), token, *c.published) : acceptance->accepted(remote(), token);
    ASSERT_TRUE(state.has_value()) << state.error().code();
    EXPECT_EQ(state->account_id, account);
    EXPECT_EQ(state->generation, 1u);
    if (c.accepted) {
      EXPECT_EQ(state->accepted, acceptance_of(*c.accepted));
    } else {
      // A commit the cloud does not hold in its history is an answer, not an error: the call
      // succeeds and leaves accepted empty.
      EXPECT_EQ(state->accepted, std::nullopt);
    }
  }
  // After the five reads the observed ref remains and nothing is left under the incoming refs,
  // whichever way a case ended.
  EXPECT_EQ(local_refs_under("refs/cloud/observed"), "refs/cloud/observed");
  EXPECT_EQ(local_refs_under("refs/incoming/"), "");
}

TEST_F(AcceptanceTest, AHigherServiceGenerationIsAChangeEvenAfterAGoodRead) {
  const auto first = commit(*store, "first");
  publish_to_cloud(*store, first);
  report_generation(2);
  // The commit is the cloud's head and would be accepted, so the refusal can come only from the
  // generation.
  EXPECT_EQ(remote_outcome(acceptance->published(remote(), token, first)), "snapshot_remote_generation_changed");
  // The cloud head was read (the commit is this device's own, so nothing was downloaded).
  EXPECT_EQ(recording.runs_of("ls-remote"), 1u);
  EXPECT_EQ(recording.runs_of("fetch"), 0u);
}

TEST_F(AcceptanceTest, TheHeadTheTransportJustSawIsNotAskedForAgainButOnlyOnce) {
  auto other = open_device("other", 1);
  const auto first = commit(*other, "first");
  const auto second = commit(*other, "second", {first});
  publish_to_cloud(*other, first);
  report_generation(1);

  auto fetched = transport->fetch(remote(), access());
  ASSERT_TRUE(fetched) << fetched.error().code();
  ASSERT_EQ(*fetched, first);
  // The cloud's head moves after the fetch. From here on, first means the head was handed over by
  // the transport and second means the cloud was asked.
  publish_to_cloud(*other, second);
  // The fetch found the head itself. The read right after it takes the head the fetch saw; the
  // generation is still asked.
  auto handed = acceptance->accepted(remote(), token);
  ASSERT_TRUE(handed) << handed.error().code();
  EXPECT_EQ(handed->accepted, acceptance_of(first));
  EXPECT_EQ(recording.runs_of("ls-remote"), 0u);
  EXPECT_EQ(status_requests(), 1u);
  // Taken once: the next read asks the cloud and sees its new head.
  report_generation(1);
  auto asked = acceptance->accepted(remote(), token);
  ASSERT_TRUE(asked) << asked.error().code();
  EXPECT_EQ(asked->accepted, acceptance_of(second));
  EXPECT_EQ(recording.runs_of("ls-remote"), 1u);

  // A head seen for another generation, or before another transfer, is not handed on.
  ASSERT_EQ(transport->fetch(remote(), access()).value(), second);
  // The fetch above left a head for generation 1, and a read for generation 2 must not be answered
  // with it.
  EXPECT_EQ(remote_outcome(acceptance->accepted(remote(2), token)), "snapshot_remote_generation_changed");
  ASSERT_EQ(transport->fetch(remote(), access()).value(), second);
  // This second transfer comes between the fetch and the read, so the head seen by the fetch may
  // no longer be used.
  ASSERT_TRUE(transport->fetch_version(remote(), access(), first));
  report_generation(1);
  auto after_other_transfer = acceptance->accepted(remote(), token);
  ASSERT_TRUE(after_other_transfer) << after_other_transfer.error().code();
  EXPECT_EQ(after_other_transfer->accepted, acceptance_of(second));
  // One more than before: the read after fetch_version asked the cloud, and the refused read for
  // generation 2 ran no ls-remote.
  EXPECT_EQ(recording.runs_of("ls-remote"), 2u);
}

TEST_F(AcceptanceTest, TransportFailuresBecomeRemoteErrors) {
  // Another account's credential: refused before git runs or anything is sent.
  EXPECT_EQ(remote_outcome(acceptance->accepted({std::string(64, 'b'), git_uri(), "main", 1}, token)),
            "snapshot_remote_binding_mismatch");
  EXPECT_EQ(remote_outcome(acceptance->accepted(remote(), account_contracts::AccountSecret("short"))),
            "snapshot_remote_binding_mismatch");
  // Checked here, before the calls below have a chance to run git or reach the service.
  EXPECT_TRUE(recording.runs().empty());
  EXPECT_TRUE(service.requests().empty());

  {
    // The lease lasts to the end of this block. If it lived longer, the expectations after it
    // would meet a busy transport.
    auto held = transport->lease(1);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(remote_outcome(acceptance->accepted(remote(), token)), "snapshot_remote_busy");
  }
  EXPECT_EQ(remote_outcome(acceptance->accepted(remote(2), token)), "snapshot_remote_generation_changed");
  // Still zero: the refusals so far were all decided before the service was asked for its
  // generation.
  EXPECT_EQ(status_requests(), 0u);

  EXPECT_EQ(remote_outcome(acceptance->accepted(remote(), testing::test_secret(9))), "snapshot_remote_unavailable");
  // The service's own refusal of the generation passes through unchanged.
  service.answer_json("/sync/repository/status", HttpResponse::json(409, R"({"code":"sync_repository_busy"})"));
  EXPECT_EQ(remote_outcome(acceptance->accepted(remote(), token)), "snapshot_remote_busy");
}

TEST(SnapshotAcceptanceErrors, MapTransportCodes) {
  using Kind = SnapshotGitTransferError::Kind;
  struct Case {
    SnapshotGitTransferError error;
    std::string code;
  };
  // Several transport errors share one code. A changed remote, a rejected push, an unavailable
  // transfer and an invalid tree all become snapshot_remote_unavailable, while a changed
  // generation and a busy transfer keep codes of their own.
  for (const Case& c : std::vector<Case>{
           {Kind::RemoteInvalid, "snapshot_remote_binding_mismatch"},
           {Kind::TransferBusy, "snapshot_remote_busy"},
           {Kind::RemoteChanged, "snapshot_remote_unavailable"},
           {Kind::RemoteGenerationChanged, "snapshot_remote_generation_changed"},
           {Kind::PushRejected, "snapshot_remote_unavailable"},
           {Kind::TransferUnavailable, "snapshot_remote_unavailable"},
           {sync_contracts::SnapshotGitError(sync_contracts::SnapshotGitError::Kind::TreeInvalid),
            "snapshot_remote_unavailable"},
       }) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(snapshot_acceptance_error(c.error).code(), c.code);
  }
}

}  // namespace
}  // namespace orvane::host_services
