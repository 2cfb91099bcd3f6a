// Each flow that overwrites the real library, run in a child process that kills itself with
// SIGKILL right after one durable step: the protection, the reviewed journal, the push, the
// import's journaled steps (its commit confirms the baseline), moving the local branch. A fresh
// process then recovers the interrupted import and synchronises. The library is only ever the
// old state or the target; it ends as the target once the user's decision was journaled, and
// the protection taken before stays in place.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library_device.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::membership_sync::testing {
namespace {

enum class Flow { AutomaticApply, CloudRestore, HistoryRestore, ConflictResolution };

struct ApplyKill {
  Flow flow;
  const char* step;
  int occurrence = 1;
};

const char* name_of(Flow flow) {
  switch (flow) {
    case Flow::AutomaticApply: return "automatic_apply";
    case Flow::CloudRestore: return "cloud_restore";
    case Flow::HistoryRestore: return "history_restore";
    case Flow::ConflictResolution: return "conflict_resolution";
  }
  return "";
}

void PrintTo(const ApplyKill& kill, std::ostream* out) { *out << name_of(kill.flow) << " " << kill.step; }

// The library of device B before the flow and what the flow makes of it.
struct Scenario {
  std::string before;
  std::string target;
  // The version a history restore brings back.
  std::string revision;
};

struct ApplyCrashSweepTest : LibraryFixture {
  const SnapshotFileTree first = library({{"alpha", "one"}, {"beta", "one"}});
  const SnapshotFileTree second = library({{"alpha", "one"}, {"beta", "two"}, {"gamma", "new"}});

  // Brings both devices to where the flow starts; B is the device the flow runs on.
  Scenario arrange(Flow flow) {
    Scenario made;
    LibraryPeer a = library_peer("a", 'c');
    LibraryPeer b = library_peer("b", 'd');
    switch (flow) {
      case Flow::AutomaticApply:
        a.hold(first);
        EXPECT_EQ(a.sync(), "confirmed");
        b.hold(first);
        EXPECT_EQ(b.sync(), "confirmed");
        a.hold(second);
        EXPECT_EQ(a.sync(), "confirmed");
        made = {b.digest(), a.digest(), {}};
        break;
      case Flow::CloudRestore:
        a.hold(first);
        EXPECT_EQ(a.sync(), "confirmed");
        b.hold(library({{"delta", "local"}}));
        EXPECT_EQ(b.sync(), "initialization_required");
        made = {b.digest(), a.digest(), {}};
        break;
      case Flow::HistoryRestore: {
        b.hold(first);
        EXPECT_EQ(b.sync(), "confirmed");
        const std::string restored = b.digest();
        const std::string v1 = cloud.head();
        b.hold(second);
        EXPECT_EQ(b.sync(), "confirmed");
        made = {b.digest(), restored, v1};
        break;
      }
      case Flow::ConflictResolution:
        a.hold(first);
        EXPECT_EQ(a.sync(), "confirmed");
        b.hold(first);
        EXPECT_EQ(b.sync(), "confirmed");
        a.hold(library({{"alpha", "cloud side"}, {"beta", "one"}}));
        EXPECT_EQ(a.sync(), "confirmed");
        b.hold(library({{"alpha", "local side"}, {"beta", "one"}}));
        EXPECT_EQ(b.sync(), "conflicts");
        // Every conflict is decided for the cloud side.
        made = {b.digest(), a.digest(), {}};
        break;
    }
    return made;
  }

  // The flow as the user starts it on B; false when it did not end well.
  bool run(Flow flow, LibraryPeer& b, const Scenario& scenario) {
    switch (flow) {
      case Flow::AutomaticApply:
        return b.sync() == "confirmed";
      case Flow::CloudRestore:
        return b.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& binding) {
          auto prepared = c.prepare_review(binding, b.access(), {}, b.device->next_time());
          if (!prepared) return false;
          auto preview = prepared->preview();
          if (!preview) return false;
          return c.apply_review(*prepared, b.access(), {preview->confirmation, {}, local_backup("kept")},
                                b.device->next_time())
              .has_value();
        });
      case Flow::HistoryRestore:
        return b.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& binding) {
          const auto selected = sc::SnapshotGitRevision::parse(scenario.revision).value();
          auto prepared = c.prepare_history_restore(binding, b.access(), selected, {}, b.device->next_time());
          if (!prepared) return false;
          auto preview = prepared->preview();
          if (!preview) return false;
          return c.apply_history_restore(*prepared, b.access(),
                                         {selected, preview->review.confirmation, cloud_version(), {}},
                                         b.device->next_time())
              .has_value();
        });
      case Flow::ConflictResolution:
        return b.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& binding) {
          auto open = c.prepare_conflict_resolution(binding, b.access(), {}, {}, b.device->next_time());
          if (!open) return false;
          std::vector<sc::SnapshotConflictResolution> remote;
          for (const auto& conflict : open->open) remote.push_back({conflict.conflict, {sc::SnapshotConflictChoice::Remote{}}});
          auto decided = c.prepare_conflict_resolution(binding, b.access(), remote, {}, b.device->next_time());
          if (!decided) return false;
          auto token = decided->confirmation();
          if (!token || !*token) return false;
          return c.apply_conflict_resolution(*decided, b.access(), {**token, {}, remote}, b.device->next_time())
              .has_value();
        });
    }
    return false;
  }

  // Runs the flow on B in a child that kills itself right after the step; true when it died there.
  bool killed_after(const ApplyKill& kill, const Scenario& scenario) {
    const pid_t child = fork();
    if (child == 0) {
      bool done = false;
      try {
        LibraryPeer b = library_peer("b", 'd');
        int seen = 0;
        b.device->hooks->after = [&](std::string_view step) {
          if (step == kill.step && ++seen == kill.occurrence) ::kill(getpid(), SIGKILL);
        };
        done = run(kill.flow, b, scenario);
      } catch (...) {
      }
      _exit(done ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

struct ApplyCrashSweep : ApplyCrashSweepTest, ::testing::WithParamInterface<ApplyKill> {};

TEST_P(ApplyCrashSweep, AFreshProcessFinishesOrKeepsTheOldLibrary) {
  const ApplyKill kill = GetParam();
  const Scenario scenario = arrange(kill.flow);
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(scenario.before, scenario.target);
  ASSERT_TRUE(killed_after(kill, scenario)) << "the flow never reached the step";

  LibraryPeer b = library_peer("b", 'd');
  const auto journal = b.device->journal();
  b.recover();
  const std::string recovered = b.digest();
  ASSERT_TRUE(recovered == scenario.before || recovered == scenario.target) << "a mix of both libraries";

  // Until the reviewed journal exists the user's decision is not recorded: nothing moves.
  const bool decided = kill.flow == Flow::AutomaticApply || (journal && journal->reviewed);
  EXPECT_EQ(b.sync(), decided ? "confirmed" : "initialization_required");
  EXPECT_EQ(b.digest(), decided ? scenario.target : scenario.before);
  EXPECT_FALSE(b.device->journal() && decided);
  if (decided) {
    EXPECT_EQ(b.device->baseline(binding())->accepted.revision.text(), cloud.head());
    EXPECT_EQ(b.device->baseline(binding())->accepted.snapshot_digest, scenario.target);
  }

  // The protection taken first is still there.
  if (kill.flow == Flow::CloudRestore) {
    const sc::SnapshotPendingProtection saved{sc::SnapshotPendingProtection::LocalBackup{backups / "kept", {}}};
    EXPECT_TRUE(b.feature->verify_saved_protection(saved, scenario.before)) << "the old library is in the backup";
  }
  if (kill.flow == Flow::HistoryRestore || kill.flow == Flow::ConflictResolution) {
    ASSERT_TRUE(journal && journal->reviewed);
    const auto* kept = std::get_if<sc::SnapshotPendingProtection::CloudVersion>(&journal->reviewed->protection.value);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(cloud.retains(kept->protected_revision.text()));
    const auto protected_tree = cloud.read_tree(kept->protected_revision.text());
    ASSERT_TRUE(protected_tree);
    EXPECT_EQ(snapshot_format::snapshot_digest(*protected_tree), scenario.before);
  }
}

// Every kind of durable step is a stop in at least one flow; the flows share how a fresh
// process recovers each (import rolled back or finished, reviewed journal resumed or closed).
INSTANTIATE_TEST_SUITE_P(
    Steps, ApplyCrashSweep,
    ::testing::Values(ApplyKill{Flow::AutomaticApply, "artifact"}, ApplyKill{Flow::AutomaticApply, "commit"},
                      ApplyKill{Flow::CloudRestore, "backup_written"}, ApplyKill{Flow::CloudRestore, "save_pending_sync"},
                      ApplyKill{Flow::CloudRestore, "publish"}, ApplyKill{Flow::HistoryRestore, "save_pending_sync"},
                      ApplyKill{Flow::HistoryRestore, "push"}, ApplyKill{Flow::ConflictResolution, "save_pending_sync"}),
    [](const auto& info) { return std::string(name_of(info.param.flow)) + "_after_" + info.param.step; });

TEST_F(ApplyCrashSweepTest, ADeletedBackupStopsTheResumedRestoreWithItsReceipt) {
  const Scenario scenario = arrange(Flow::CloudRestore);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(killed_after({Flow::CloudRestore, "save_pending_sync"}, scenario));
  std::filesystem::remove_all(backups / "kept");

  LibraryPeer b = library_peer("b", 'd');
  b.recover();
  auto resumed = b.synchronize();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().kind(), SnapshotSyncExecutionError::Kind::Protected);
  EXPECT_EQ(resumed.error().code(), "snapshot_sync_saved_protection_unavailable");
  ASSERT_NE(resumed.error().protection(), nullptr);
  const auto* backup = std::get_if<sc::SnapshotImportProtectionReceipt::LocalBackup>(&resumed.error().protection()->value);
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->destination, backups / "kept");
  EXPECT_EQ(b.digest(), scenario.before);
  EXPECT_TRUE(b.device->journal());
}

}  // namespace
}  // namespace orvane::membership_sync::testing
