// A reviewed cloud restore whose cloud side was published before the process stopped.

#include <gtest/gtest.h>

#include "orvane/snapshot-format/digest.hpp"
#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

struct ResumeReviewedTest : SyncFixture {};

TEST_F(ResumeReviewedTest, PublishedRestoreIsHandedBackForTheLocalApply) {
  auto a = device("a");
  auto b = device("b", 'd');
  const SnapshotFileTree cloud_tree = library({{"alpha", "cloud"}});
  ASSERT_EQ(code_or_state(a->pass(cloud_tree)), "confirmed");
  const SnapshotFileTree local = library({{"beta", "local"}});

  auto run = b->engine();
  ASSERT_TRUE(run) << run.error();
  SnapshotSyncService& engine = *run->service;
  auto observation = engine.observe_review(run->binding, b->access(), local, b->next_time());
  ASSERT_TRUE(observation) << observation.error().code();
  auto protection = engine.protect_review_locally_saved_state(*observation, b->access(), b->next_time(), {});
  ASSERT_TRUE(protection) << protection.error().code();
  EXPECT_TRUE(cloud.retains(protection->protection.text()));

  // The process stopped here; the library still holds the local state. A pass must wait.
  auto blocked = engine.synchronize(run->binding, b->access(), local, b->next_time());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), "snapshot_sync_review_required");

  auto resumed = engine.resume_reviewed(run->binding, b->access(), local, b->next_time());
  ASSERT_TRUE(resumed) << resumed.error().code();
  auto* application = std::get_if<ReviewedRecoveryApplication>(&resumed->value);
  ASSERT_NE(application, nullptr);
  EXPECT_FALSE(application->rerun);
  EXPECT_EQ(application->tree, cloud_tree);
  EXPECT_EQ(application->expected_local_digest, snapshot_format::snapshot_digest(local));
  EXPECT_EQ(application->baseline, protection->baseline);

  // The local apply confirms the baseline; closing the operation moves the branch and the journal goes.
  ASSERT_TRUE(b->baselines()->confirm_sync_baseline(std::nullopt, application->baseline));
  ASSERT_TRUE(engine.finish_reviewed_operation(application->baseline));
  EXPECT_FALSE(run->store->pending_sync().value());
  EXPECT_EQ(run->store->head().value(), application->baseline.accepted.revision);
  auto again = engine.synchronize(run->binding, b->access(), cloud_tree, b->next_time());
  ASSERT_TRUE(again) << again.error().code();
  EXPECT_EQ(again->report().state(), "confirmed");
}

}  // namespace
}  // namespace orvane::membership_sync::testing
