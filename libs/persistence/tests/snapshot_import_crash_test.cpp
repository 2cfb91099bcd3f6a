/*
 * Runs an account import in a child process that is killed at a chosen point, then recovers the
 * same data folder here and checks the result. The fixture sets up the local library, keeps its
 * digest, starts the child on the same root and home, and recovers through the storage it opened
 * before the child ran. Tests then compare the library digest with the local and target ones and
 * match it against the state of the last import row, the links and the leftover names. A separate
 * test calls the creation and rollback of owned folders directly, without a child.
 */
#include <sys/wait.h>

#include <fstream>
#include <set>

#include "child/import_scenario.hpp"
#include "orvane/base/memory_backed_folder.hpp"
#include "agents/native_configuration_steps.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/journal.hpp"
#include "persistence_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace import = testing::import;
using testing::query;

// One crash of the sweep's import in a real child process, then recovery in this one.
class ImportCrash {
public:
  // Recovery is registered before the library is set up, and the local digest is taken last, so it
  // describes the library exactly as the child will find it.
  ImportCrash() {
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    EXPECT_TRUE(opened.has_value());
    storage.emplace(std::move(*opened));
    snapshot::snapshot_import::register_import_recovery(*storage);
    EXPECT_TRUE(import::sweep::set_up(*storage, user));
    local = import::library_digest(*storage);
  }

  // The child's raw wait status.
  int run(const std::string& when) {
    testing::ChildProcess child({"import", root.string(), user.string(), when});
    EXPECT_TRUE(child.started());
    return child.wait();
  }

  // The fatal assertion leaves only this function, so a test goes on to its own checks even when
  // recovery gave no report.
  void recover() {
    auto report = storage->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << (report->failures.empty() ? "" : report->failures.front().message);
  }

  // The first import row is not counted as the child's. One row therefore gives "none", as when
  // the child died before writing its own, while two rows give the state of the second.
  std::string import_state() const {
    auto rows = query(*storage, "SELECT state FROM mutations WHERE kind = 'import_account_snapshot' ORDER BY id");
    return rows.size() < 2 ? "none" : rows.back().front();
  }

  // Names the import works under: staged artifacts and the hidden side names of links and files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a missing folder gives an empty loop instead of an exception; the same
    // holds for the tool folders below, which a rollback may have removed.
    for (const auto& entry : fs::directory_iterator(storage->content_root() / ".staging", error))
      found.push_back(entry.path().string());
    for (const fs::path& folder : {user / ".claude/skills", user / ".codex/skills", user / ".claude/agents"})
      for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(".orvane-")) found.push_back(entry.path().string());
    return found;
  }

  // Declaration order matters here: root and user are built from scratch, and on destruction the
  // storage closes before the scratch folder goes.
  base::TemporaryDirectory scratch =
      base::testing::temporary_directory("orvane-import-crash-", base::memory_backed_folder());
  fs::path root = scratch.path() / "data";
  fs::path user = scratch.path() / "user";
  std::optional<state::ManagedStorage> storage;
  std::string local;
  std::string target = import::digest_of(import::sweep::target());
};

TEST(ImportCrashSweep, EveryCrashPointRecoversToTheLocalOrTheTargetLibrary) {
  // Each step gets a fresh fixture, so no crash builds on the state left by an earlier one. The
  // sweep needs no step count: it ends with the first child that exits with 0, after that run has
  // passed the same checks.
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    ImportCrash crash;
    // Were the two digests equal, the checks below could not tell a rollback from a finished
    // import.
    ASSERT_NE(crash.local, crash.target);
    const int status = crash.run(std::to_string(step));
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished) {
      // Any other ending, such as a nonzero exit code or another signal, is a failure of the child
      // itself and not a planned crash.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    crash.recover();
    const std::string digest = import::library_digest(*crash.storage);
    EXPECT_TRUE(digest == crash.local || digest == crash.target) << digest;
    const std::string state = crash.import_state();
    if (digest == crash.target) {
      EXPECT_EQ(state, "completed");
      EXPECT_TRUE(fs::exists(import::subagent_file(crash.user, "reviewer")));
      // The status is read from the link itself; following it would make a dangling link look like
      // a removed one.
      EXPECT_FALSE(fs::exists(fs::symlink_status(crash.user / ".claude/skills/Beta")));
    } else {
      // "none" is right for a child killed before its import row was written, since there was
      // nothing to roll back.
      EXPECT_TRUE(state == "rolled_back" || state == "none") << state;
      EXPECT_FALSE(fs::exists(crash.user / ".codex")) << "owned folders are removed";
      EXPECT_TRUE(fs::exists(fs::symlink_status(crash.user / ".claude/skills/Beta")));
    }
    EXPECT_EQ(crash.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(crash.storage->issues()->empty());
    if (finished) break;
    // Bounds the sweep: if step 100 is still killed, the test fails instead of looping on.
    ASSERT_LT(step, 100) << "the import never finished";
  }
}

// Every skill's working folders, as "<skill id>/<name>".
std::set<std::string> working_folders(const fs::path& content_root) {
  // A missing working folder gives an empty set, so callers that compare two sets should first
  // check that one has entries.
  std::set<std::string> found;
  std::error_code error;
  for (const auto& skill : fs::directory_iterator(content_root / "working", error))
    if (skill.is_directory())
      for (const auto& folder : fs::directory_iterator(skill.path()))
        found.insert(skill.path().filename().string() + "/" + folder.path().filename().string());
  return found;
}

// Killed once the links for the changed Alpha and the new Gamma stand, before the commit: each
// was made once, straight to a working folder of its content, and the rollback takes back the
// working folders with the links.
TEST(ImportCrashSweep, LinksLeadStraightToWorkingFoldersThatTheRollbackTakesBack) {
  ImportCrash crash;
  const fs::path working = (crash.storage->content_root() / "working").lexically_normal();
  const auto before = working_folders(crash.storage->content_root());
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(WIFSIGNALED(crash.run("published:3")));
  for (const fs::path& link : {crash.user / ".claude/skills/Alpha", crash.user / ".codex/skills/Gamma"}) {
    SCOPED_TRACE(link.string());
    // Reads one link only, so a link that led through another link would fail the parent check.
    // For working/<skill id>/<name>, going up two parents gives working.
    const fs::path target = fs::read_symlink(link);
    EXPECT_EQ(target.parent_path().parent_path().lexically_normal(), working);
    EXPECT_TRUE(fs::is_regular_file(target / "SKILL.md"));
  }
  // Shows that the import did add working folders, without which the equality after recovery would
  // prove nothing.
  EXPECT_GT(working_folders(crash.storage->content_root()).size(), before.size());

  crash.recover();
  EXPECT_EQ(crash.import_state(), "rolled_back");
  EXPECT_EQ(import::library_digest(*crash.storage), crash.local);
  EXPECT_EQ(working_folders(crash.storage->content_root()), before);
  EXPECT_EQ(crash.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(crash.storage->issues()->empty());
}

// Killed once the import committed: a working folder a new link leads to, deleted by hand before
// the recovery, is made again from its artifact when the recovery finishes the import.
TEST(ImportCrashSweep, TheFinishMakesAWorkingFolderDeletedSinceTheCommitAgain) {
  ImportCrash crash;
  ASSERT_TRUE(WIFSIGNALED(crash.run("commit:1")));
  // The path is kept before the folder is deleted, because the finished import must restore the
  // content at this same place and leave the link's target unchanged.
  const fs::path working = fs::read_symlink(crash.user / ".codex/skills/Gamma");
  ASSERT_TRUE(fs::is_regular_file(working / "SKILL.md"));
  fs::remove_all(working);

  crash.recover();
  EXPECT_EQ(crash.import_state(), "completed");
  EXPECT_EQ(import::library_digest(*crash.storage), crash.target);
  EXPECT_EQ(fs::read_symlink(crash.user / ".codex/skills/Gamma"), working);
  EXPECT_EQ(testing::read_file(working / "SKILL.md"), "---\ndescription: gamma\n---\n");
  EXPECT_EQ(testing::read_file(working / "scripts/run.sh"), "#!/bin/sh\necho gamma\n");
  EXPECT_TRUE(fs::is_directory(working / "assets"));
  EXPECT_EQ(crash.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(crash.storage->issues()->empty());
}

// The child dies when .codex/skills already exists, and the user's file then keeps that folder
// from being removed. Recovery must still report success and restore the local library.
TEST(ImportCrashSweep, AnOwnedFolderTheUserFilledStaysAndTheRollbackGoesOn) {
  ImportCrash crash;
  const int status = crash.run("directory:2");
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::is_directory(crash.user / ".codex/skills"));
  std::ofstream(crash.user / ".codex/skills/notes.txt") << "mine";

  crash.recover();
  EXPECT_EQ(crash.import_state(), "rolled_back");
  EXPECT_EQ(testing::read_file(crash.user / ".codex/skills/notes.txt"), "mine");
  EXPECT_EQ(import::library_digest(*crash.storage), crash.local);
  EXPECT_TRUE(crash.storage->issues()->empty());
}

// Removing an owned folder on rollback: only while it is empty and still the one created, or
// when none was recorded; every other folder stays and that is no failure.
TEST(OwnedDirectoryRollback, RemovesOnlyEmptyFoldersItCanClaim) {
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-owned-");
  namespace dirs = snapshot::snapshot_import::entries::directories;
  // The flags say what happens to the folder between its creation and its rollback; removed is the
  // expected outcome.
  struct Case {
    const char* name;
    bool record_identity;
    bool fill;
    bool replace;
    bool removed;
  };
  const Case cases[] = {
      {"recorded and empty", true, false, false, true},
      {"made before it was recorded", false, false, false, true},
      {"filled by the user", true, true, false, false},
      {"filled and never recorded", false, true, false, false},
      {"replaced by another folder", true, false, true, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    agents::OwnedDirectory owned{scratch.path() / one.name, std::nullopt};
    ASSERT_TRUE(dirs::create(owned).has_value());
    // Without an identity the record looks like that of a crash between making the folder and
    // recording it.
    if (!one.record_identity) owned.identity.reset();
    if (one.fill) std::ofstream(owned.path / "mine.txt") << "mine";
    if (one.replace) {
      // Made while the owned folder still exists, so it can never reuse that folder's inode.
      fs::create_directory(scratch.path() / "elsewhere");
      // This removal needs an empty folder, so a case must not set both fill and replace.
      fs::remove(owned.path);
      fs::rename(scratch.path() / "elsewhere", owned.path);
    }
    EXPECT_TRUE(dirs::rollback(owned).has_value());
    EXPECT_EQ(!fs::exists(owned.path), one.removed);
    // The second call meets a missing folder in the first two cases and the kept folder in the
    // other three; both must count as success.
    EXPECT_TRUE(dirs::rollback(owned).has_value()) << "a second rollback changes nothing";
  }
  // The first case's rollback freed this name. A folder made here by someone else must make create
  // fail, not be adopted as owned.
  agents::OwnedDirectory taken{scratch.path() / "recorded and empty", std::nullopt};
  fs::create_directory(taken.path);
  EXPECT_EQ(dirs::create(taken).error(), "Agent root changed before publication");
}

TEST(ImportCrashSweep, ACompletedImportWithAStagingLeftIsListedUntilRecoveryFinishesIt) {
  ImportCrash crash;
  // A raw wait status of 0 means a normal exit with code 0, so this import ran to its end.
  ASSERT_EQ(crash.run("0"), 0);
  auto rows = query(*crash.storage, "SELECT id, payload FROM mutations WHERE kind = 'import_account_snapshot' ORDER BY id");
  auto journal = snapshot::snapshot_import::journal::read(rows.back().at(1));
  ASSERT_TRUE(journal.has_value());
  // Recreating one staged path from the journal imitates a cleanup that was cut short, although
  // the row already says the import completed.
  fs::create_directories(journal->artifacts.front().descriptor.staged_path);
  ASSERT_EQ(crash.storage->issues()->size(), 1u);
  EXPECT_EQ(snapshot::snapshot_import::pending_cleanup(*crash.storage, rows.back().at(1)), true);

  crash.recover();
  EXPECT_TRUE(crash.storage->issues()->empty());
  EXPECT_FALSE(fs::exists(journal->artifacts.front().descriptor.staged_path));
  // An empty object is valid JSON but no journal, and it must give an error instead of the answer
  // that nothing is pending.
  EXPECT_EQ(snapshot::snapshot_import::pending_cleanup(*crash.storage, "{}").error(), "invalid account import journal");
}

}  // namespace
}  // namespace orvane::persistence
