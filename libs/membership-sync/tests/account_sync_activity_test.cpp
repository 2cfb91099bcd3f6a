// The activity record over the real activity files.

#include "orvane/membership-sync/account_sync_activity.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/snapshot_activity_store.hpp"

namespace orvane::membership_sync {
namespace {

namespace sc = sync_contracts;
using Report = sc::SnapshotSyncReport;

const sc::SnapshotGitRevision revision = sc::SnapshotGitRevision::parse(std::string(40, 'a')).value();
// This report and the next share one revision and digest, so the tests tell them apart by their
// alternative.
const Report confirmed{Report::Confirmed{{revision, std::string(64, 'b')}}};
const Report conflicts{Report::Conflicts{revision, {revision, std::string(64, 'b')}, {}}};
const sc::SnapshotSyncProblem offline{"snapshot_git_transfer_unavailable", true};

// Lets another writer change the record between a read and the swap, `losses` times.
class RacingStore final : public sc::SnapshotSyncActivityStore {
public:
  RacingStore(std::shared_ptr<sc::SnapshotSyncActivityStore> inner, int losses)
      : inner_(std::move(inner)), losses_(losses) {}
  std::expected<std::optional<sc::SnapshotSyncActivity>, sc::SnapshotBaselineError> read(
      const sc::SnapshotSyncOwner& owner) const override {
    return inner_->read(owner);
  }
  std::expected<void, sc::SnapshotBaselineError> compare_and_swap(const std::optional<sc::SnapshotSyncActivity>& expected,
                                                                  const sc::SnapshotSyncActivity& activity) override {
    // The rival write uses the same expected value and lands first, so the caller's own swap below
    // finds a changed record and loses.
    if (losses_ > 0) {
      --losses_;
      sc::SnapshotSyncActivity other = activity;
      // The counter has already dropped, so two losses write 1001 and then 1000. These times also
      // differ from the 50 that the race test records, which shows whose write stayed.
      other.last_attempt_at = 1000 + static_cast<std::uint64_t>(losses_);
      EXPECT_TRUE(inner_->compare_and_swap(expected, other));
    }
    return inner_->compare_and_swap(expected, activity);
  }

private:
  std::shared_ptr<sc::SnapshotSyncActivityStore> inner_;
  int losses_;
};

// Member order matters: the store is built from the directory's path, and is destroyed before the
// directory is.
struct ActivityTest : ::testing::Test {
  base::TemporaryDirectory data = base::testing::temporary_directory("orvane-activity-");
  std::shared_ptr<host_services::FileSnapshotSyncActivityStore> files =
      std::make_shared<host_services::FileSnapshotSyncActivityStore>(data.path());
  sc::SnapshotSyncOwner owner{std::string(64, 'a'), std::string(32, 'c'), "https://accounts.example.test"};
};

// Each step builds on the record left by the one before. The three failures count 1, 2, 3 while
// the last success stays at 100; conflicts at 500 clear the count but leave that 100, and only the
// confirmed pass at 600 moves it.
TEST_F(ActivityTest, RecordsEachPassAsItEnded) {
  AccountSyncActivity activity(files);
  struct Step {
    AccountSyncActivity::Outcome outcome;
    std::uint64_t now;
    std::optional<std::uint64_t> last_success;
    std::uint32_t failures;
  };
  const std::vector<Step> steps{
      {confirmed, 100, 100, 0},  // first pass ever
      {offline, 200, 100, 1},    {offline, 300, 100, 2}, {offline, 400, 100, 3},
      {conflicts, 500, 100, 0},  // a report resets the failures but is no success
      {confirmed, 600, 600, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    ASSERT_TRUE(activity.record(owner, step.outcome, step.now));
    auto stored = activity.read(owner).value().value();
    EXPECT_EQ(stored.last_attempt_at, step.now);
    EXPECT_EQ(stored.last_success_at, step.last_success);
    EXPECT_EQ(stored.consecutive_failures, step.failures);
    // A recorded pass stores either a report or a problem, and the other field is cleared, so
    // nothing of the previous pass shows through.
    if (const auto* report = std::get_if<Report>(&step.outcome)) {
      EXPECT_EQ(stored.report, *report);
      EXPECT_FALSE(stored.problem);
    } else {
      EXPECT_FALSE(stored.report);
      EXPECT_EQ(stored.problem, std::get<sc::SnapshotSyncProblem>(step.outcome));
    }
  }
}

// Fixes the limit at three swaps: after one or two losses the next try succeeds, while a third
// loss ends in the busy error. The rounds share one file store, so later ones start from an
// existing record.
TEST_F(ActivityTest, LostRacesAreRetriedThenGiveUp) {
  for (int losses : {1, 2, 3}) {
    SCOPED_TRACE(losses);
    AccountSyncActivity activity(std::make_shared<RacingStore>(files, losses));
    auto recorded = activity.record(owner, confirmed, 50);
    if (losses < 3) {
      ASSERT_TRUE(recorded);
      EXPECT_EQ(activity.read(owner).value()->last_attempt_at, 50u);
    } else {
      ASSERT_FALSE(recorded);
      EXPECT_EQ(recorded.error().code(), "snapshot_sync_busy");
    }
  }
}

// The failure count serves as the tally: 10 rounds of two writers must give 20, and one
// overwritten update would leave it lower. Both writers use the same time, so equal timestamps
// must not merge attempts.
TEST_F(ActivityTest, TwoThreadsRecordingAtOnceLoseNoAttempt) {
  AccountSyncActivity activity(files);
  constexpr std::uint32_t rounds = 10;
  auto writer = [&] {
    auto recorded = activity.record(owner, offline, 10);
    // The message is evaluated only when the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(recorded) << recorded.error().code();
  };
  for (std::uint32_t round = 0; round < rounds; ++round) {
    std::thread first(writer);
    std::thread second(writer);
    // Both threads end before the next round, so a writer has at most one rival write to lose
    // against, within the three tries.
    first.join();
    second.join();
  }
  EXPECT_EQ(activity.read(owner).value()->consecutive_failures, 2 * rounds);
}

// A presentation problem is attached only if the stored report equals the one given. With no
// record, or another report, the call still succeeds and changes nothing.
TEST_F(ActivityTest, PresentationProblemMarksOnlyTheStoredReport) {
  AccountSyncActivity activity(files);
  ASSERT_TRUE(activity.presentation_problem(owner, confirmed));
  EXPECT_FALSE(activity.read(owner).value());

  ASSERT_TRUE(activity.record(owner, conflicts, 70));
  ASSERT_TRUE(activity.presentation_problem(owner, confirmed));  // a newer pass replaced it
  EXPECT_FALSE(activity.read(owner).value()->problem);

  // Unlike a recorded problem, this one is kept beside the report, and the attempt time stays at
  // 70.
  ASSERT_TRUE(activity.presentation_problem(owner, conflicts));
  auto stored = activity.read(owner).value().value();
  EXPECT_EQ(stored.problem, (sc::SnapshotSyncProblem{"snapshot_sync_presentation_unavailable", false}));
  EXPECT_EQ(stored.report, conflicts);
  EXPECT_EQ(stored.last_attempt_at, 70u);
}

// Only the scheme of the origin differs from the valid owner, so the plain http origin is what
// gets refused, for writing and reading alike.
TEST_F(ActivityTest, InvalidOwnerIsRefusedBeforeTheStore) {
  AccountSyncActivity activity(files);
  auto plain = owner;
  plain.service_origin = "http://accounts.example.test";
  EXPECT_EQ(activity.record(plain, confirmed, 1).error().code(), "snapshot_baseline_invalid");
  EXPECT_EQ(activity.read(plain).error().code(), "snapshot_baseline_invalid");
  // The absent directory shows that the refused calls left nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "sync-activity"));
}

}  // namespace
}  // namespace orvane::membership_sync
