// Backups through the runtime over real data directories and homes (fake agent tools in each
// home): the backup rows behind the call gate, and an import killed at each of its steps.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "control_fixture.hpp"
#include "orvane/base/memory_backed_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "restored_sources.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotBackupProtectionChoice;

// Runs the real runtime over throwaway devices, each a data directory and a home holding fake
// claude and codex programs. The tests share one path: make a device, open a runtime on it, fill
// its library from a local folder, export a backup, then read, plan or apply that backup. Runtimes
// sit in inner scopes wherever another runtime or a child process needs the same folders next.
// Whole libraries are compared by the digest of their snapshot tree, and sources by a picture
// taken after a refresh.
struct DeviceFolders {
  fs::path data;
  fs::path home;
};

class BackupTest : public ::testing::Test {
protected:
  // In memory where the machine has it: the kill sweep remakes both devices' folders per step.
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-backup-", base::memory_backed_folder());

  // Only the home is created here; the data directory is just a path, so the first open starts
  // from nothing. The scripts ignore their arguments and print the same option names to every
  // caller.
  DeviceFolders device(const std::string& name) {
    DeviceFolders made{root.path() / name / "data", root.path() / name / "home"};
    fs::create_directories(made.home / ".local/bin");
    for (const auto& [tool, help] : {std::pair{"claude", "--no-session-persistence --output-format"},
                                     std::pair{"codex", "--ephemeral --skip-git-repo-check --json"}}) {
      std::ofstream(made.home / ".local/bin" / tool) << "#!/bin/sh\necho \"" << help << "\"\n";
      // The stream creates plain files, which could not be run as programs without the owner's
      // execute bit.
      fs::permissions(made.home / ".local/bin" / tool, fs::perms::owner_all);
    }
    return made;
  }

  // An error is recorded with EXPECT, since ASSERT needs a function returning void, and the caller
  // gets null. Each caller must therefore check the pointer before using it.
  static std::unique_ptr<Runtime> open(const DeviceFolders& device) {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    auto runtime = Runtime::open_with_source_operation_events(device.data, device.home,
                                                              std::make_shared<runtime_testing::SilentEvents>(), options);
    EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error().detail());
    return runtime ? std::move(*runtime) : nullptr;
  }

  // The skills as a local source taken into the library, the first enabled for every agent.
  void fill(Runtime& runtime, const DeviceFolders& device, const std::vector<std::string>& names) {
    // The names must not be empty, because the first one is read below to choose the skill to
    // enable.
    const fs::path folder = device.home / "skills";
    for (const auto& name : names) {
      fs::create_directories(folder / name);
      std::ofstream(folder / name / "SKILL.md") << "---\nname: " << name << "\ndescription: The " << name
                                                << " skill.\n---\nBody of " << name << ".\n";
    }
    auto added = runtime.add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                    {{"path", folder.string()}});
    ASSERT_TRUE(added.has_value()) << added.error().detail();
    auto snapshot = runtime.discovery_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    std::vector<sources::DecisionChange> changes;
    // Items are matched by the id that add_source returned, so candidates of other sources keep
    // their decisions.
    for (const auto& source : snapshot->sources)
      if (source.id == *added)
        for (const auto& item : source.items) changes.push_back({item.id, sources::CandidateDecision::Managed});
    auto preview = runtime.preview_decisions(changes);
    ASSERT_TRUE(preview.has_value()) << preview.error().detail();
    // The confirmation comes from a preview of the same list of changes, so the list must not be
    // altered between the two calls.
    ASSERT_TRUE(runtime.set_confirmed_decisions(changes, preview->confirmation).has_value());
    auto skills = runtime.skills_snapshot(std::nullopt);
    ASSERT_TRUE(skills.has_value());
    for (const auto& row : skills->skills)
      if (row.name == names.front()) {
        auto enabled = runtime.command_skill_applications({row.id, {}, skills::model::SkillApplicationCommand::Enable});
        ASSERT_TRUE(enabled.has_value()) << enabled.error().detail();
      }
  }

  // Two libraries count as the same when these digests match. A failed snapshot gives an empty
  // string and a recorded failure.
  static std::string digest(const Runtime& runtime) {
    auto tree = runtime.membership_sync()->snapshot_tree();
    EXPECT_TRUE(tree.has_value());
    return tree ? snapshot_format::snapshot_digest(*tree) : "";
  }

  // Holds only when both agents have the link. It looks at the link itself and not at what it
  // points to, so a dangling link counts too.
  static bool linked(const DeviceFolders& device, const std::string& skill) {
    return fs::is_symlink(device.home / ".claude/skills" / skill) && fs::is_symlink(device.home / ".codex/skills" / skill);
  }
};

TEST_F(BackupTest, TheBackupRowsRunBehindTheGateAndFailWithTheBackupKind) {
  const DeviceFolders one = device("one");
  auto runtime = open(one);
  ASSERT_NE(runtime, nullptr);
  fill(*runtime, one, {"alpha", "beta"});

  // The destination is a parent folder and a name inside it, and a name with a slash in it is
  // refused.
  auto refused = runtime->export_account_backup_folder({root.path(), "a/b"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), RuntimeError::Kind::Backup);
  EXPECT_EQ(refused.error().stable_code(), "snapshot_backup_folder_invalid");
  ASSERT_TRUE(runtime->export_account_backup_folder({root.path(), "backup"}).has_value());
  auto read = runtime->read_account_backup(root.path() / "backup");
  ASSERT_TRUE(read.has_value()) << read.error().detail();
  EXPECT_EQ(read->skills.size(), 2u);
  // The folder is there from the export above, and a second export refuses it instead of writing
  // over it.
  EXPECT_EQ(runtime->export_account_backup(root.path() / "backup").error().stable_code(),
            "snapshot_export_destination_exists");

  // The plan and its apply: a confirmation other than the plan's changes nothing.
  auto prepared = runtime->prepare_account_backup_import(root.path() / "backup", {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().detail();
  // The backup was taken from this same library, so importing it has nothing to change.
  EXPECT_TRUE(prepared->preview.changes.empty());
  const SnapshotBackupProtectionChoice kept{SnapshotBackupProtectionChoice::LocalBackup{{root.path(), "kept"}}};
  auto wrong = runtime->apply_prepared_account_import(*prepared, std::string(64, '0'), kept);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().stable_code(), "confirmation_required");
  EXPECT_EQ(wrong.error().exit_code(), 40);
  // The confirmation is the right one this time, which leaves the folder name as the only reason
  // to refuse.
  const SnapshotBackupProtectionChoice named_badly{SnapshotBackupProtectionChoice::LocalBackup{{root.path(), ".."}}};
  EXPECT_EQ(runtime->apply_prepared_account_import(*prepared, prepared->preview_response()->confirmation, named_badly)
                .error()
                .stable_code(),
            "snapshot_backup_folder_invalid");
  // This is the folder named in the first refused apply: the confirmation is checked before any
  // backup is written.
  EXPECT_FALSE(fs::exists(root.path() / "kept"));

  runtime->request_shutdown();
  EXPECT_EQ(runtime->export_account_backup(root.path() / "late").error().stable_code(), "runtime_closing");
  EXPECT_EQ(runtime->read_account_backup(root.path() / "backup").error().stable_code(), "runtime_closing");
  EXPECT_FALSE(fs::exists(root.path() / "late"));
}

// The data directory wiped, a local and a GitHub source come back from the backup as new rows:
// each refreshes, finds its candidates again and keeps its decisions.
TEST_F(BackupTest, ALibraryImportedIntoAWipedDataDirectoryRefreshesEverySource) {
  const DeviceFolders one = device("one");
  // Declared before the runtimes, so it outlives both of them and can serve the refreshes on
  // either side of the wipe.
  const restored_sources::GitHubRemote remote(root.path() / "github");
  std::vector<std::string> before;
  {
    auto runtime = open(one);
    ASSERT_NE(runtime, nullptr);
    fill(*runtime, one, {"alpha", "beta"});
    restored_sources::add_github_source(*runtime);
    ASSERT_TRUE(runtime->export_account_backup(root.path() / "backup").has_value());
    before = restored_sources::refreshed_picture(*runtime);
  }
  // The exact size keeps the later comparisons from passing on two empty pictures.
  ASSERT_EQ(before.size(), 6U) << ::testing::PrintToString(before);
  // The same home with an empty data directory and without the agents' links, as after wiping
  // the library.
  const DeviceFolders wiped{root.path() / "one" / "wiped-data", one.home};
  // The skills folder in the home stays, because the restored local source has to find its
  // candidates there again.
  for (const char* links : {".claude/skills", ".codex/skills"}) fs::remove_all(one.home / links);

  auto runtime = open(wiped);
  ASSERT_NE(runtime, nullptr);
  auto prepared = runtime->prepare_account_backup_import(root.path() / "backup", {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().detail();
  EXPECT_TRUE(prepared->preview.source_problems.empty());
  auto imported = runtime->apply_prepared_account_import(
      *prepared, prepared->preview_response()->confirmation,
      SnapshotBackupProtectionChoice{SnapshotBackupProtectionChoice::DirectOverwrite{}});
  ASSERT_TRUE(imported.has_value()) << imported.error().detail();

  EXPECT_EQ(restored_sources::refreshed_picture(*runtime), before);
  // Adding the folder again finds the restored source, not a second one.
  auto again = runtime->add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                   {{"path", (one.home / "skills").string()}});
  EXPECT_TRUE(again.has_value()) << again.error().detail();
  EXPECT_EQ(restored_sources::refreshed_picture(*runtime), before);
}

TEST_F(BackupTest, AnImportKilledAtAnyStepRecoversToTheOldOrTheNewLibrary) {
  const DeviceFolders one = device("one");
  // The digest of the library in the backup, which a completed import must reproduce.
  std::string target;
  {
    auto runtime = open(one);
    ASSERT_NE(runtime, nullptr);
    fill(*runtime, one, {"alpha", "beta"});
    ASSERT_TRUE(runtime->export_account_backup(root.path() / "backup").has_value());
    target = digest(*runtime);
  }

  int killed = 0;
  // Each round uses a new device and passes its step number to the child. Were there seven places
  // to stop, rounds 1 to 7 would be killed and round 8 would finish and end the loop.
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    const DeviceFolders two = device("two-" + std::to_string(step));
    // The second device starts empty, so that each stop costs little.
    std::string local;
    {
      auto runtime = open(two);
      ASSERT_NE(runtime, nullptr);
      local = digest(*runtime);
    }
    // With equal digests the checks below could not tell the old library from the new one.
    ASSERT_NE(local, target);
    const fs::path kept = root.path() / ("kept-" + std::to_string(step));

    // A separate process can be ended by SIGKILL, which runs no destructors or handlers, so the
    // disk stays exactly as the stopped step left it.
    testing::ChildProcess child({"import", two.data.string(), two.home.string(), (root.path() / "backup").string(),
                                 kept.string(), std::to_string(step)},
                                ORVANE_BOOTSTRAP_BACKUP_CHILD);
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished) {
      // The only ending allowed besides exit 0 is the kill itself; a child that exits with 1 or
      // dies of another signal fails the test.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ++killed;
    }

    auto runtime = open(two);
    ASSERT_NE(runtime, nullptr);
    // Recovery has to run before the digest is taken, as it settles what the killed import left
    // half done.
    auto recovered = runtime->recover_managed_state();
    ASSERT_TRUE(recovered.has_value()) << recovered.error().detail();
    const std::string now = digest(*runtime);
    ASSERT_TRUE(now == local || now == target) << "a mix of both libraries";
    const sync_contracts::SnapshotPendingProtection saved{sync_contracts::SnapshotPendingProtection::LocalBackup{kept, {}}};
    if (now == target) {
      EXPECT_TRUE(runtime->membership_sync()->verify_saved_protection(saved, local).has_value())
          << "the old library is in the backup taken first";
      EXPECT_TRUE(linked(two, "alpha"));
    } else {
      // A child that exited with 0 must have left the new library, so the old one is acceptable
      // only after a kill.
      EXPECT_FALSE(finished);
      // symlink_status does not follow the link, so a leftover link with no target would still be
      // found.
      EXPECT_FALSE(fs::exists(fs::symlink_status(two.home / ".claude/skills/alpha")));
      // A kill can come before the protecting backup is in place. Once its folder exists, however,
      // it must hold the whole old library.
      if (fs::exists(kept)) {
        EXPECT_TRUE(runtime->membership_sync()->verify_saved_protection(saved, local).has_value());
      }
    }
    if (finished) break;
    // Turns an import that is killed in every round into a failure instead of an endless loop.
    ASSERT_LT(step, 100) << "the import never finished";
  }
  // Guards the sweep itself: a child that finished in the first rounds would pass the checks above
  // without testing recovery.
  EXPECT_GT(killed, 3) << "the backup and the import's journaled steps are each a place to stop";
}

}  // namespace
}  // namespace orvane::bootstrap
