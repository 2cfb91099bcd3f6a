// Removing a library skill at the store: the journaled removal over a real data directory,
// its refusals, the artifact kept while another row names it, and recovery after a cut.

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "child/skill_removal_scenario.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "lifecycle/removal.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "git_fixture.hpp"
#include "persistence_fixture.hpp"
#include "recovery_cuts.hpp"

namespace orvane::persistence::lifecycle::removal {
namespace {

namespace fs = std::filesystem;
namespace scenario = testing::skill_removal;
using Rows = std::vector<std::vector<std::string>>;

// Each test arranges a data directory and a user folder, acts on the skill, and lets outcome()
// judge the database rows and the files together. arrange() sets `hash`, so outcome() and artifact
// lookups give meaningful answers only after it has run.
class SkillRemovalStore : public testing::StorageTest {
protected:
  state::ManagedStorage arrange() {
    auto storage = open_storage();
    // Recovery handlers belong to a storage handle, so each handle that later calls recover() on a
    // removal has to be registered first; reopening the same directory means registering again.
    register_skill_removal_recovery(storage);
    hash = scenario::arrange(storage, user);
    EXPECT_FALSE(hash.empty());
    return storage;
  }

  // Where a cut can leave the removal: everything in place, or everything gone but the user's
  // folder.
  std::string outcome(const state::ManagedStorage& storage) const {
    const bool row = !testing::query(storage, "SELECT 1 FROM centers WHERE id = 'skill-1'").empty();
    // symlink_status looks at the link itself. A plain exists() would follow it and report a link
    // whose target is gone as missing, hiding a half-done removal.
    const bool link = fs::is_symlink(fs::symlink_status(scenario::claude_entry(user)));
    const bool artifact = fs::exists(storage.artifact_path(hash));
    const bool ref = fs::exists(scenario::version_ref(storage));
    // Checked before anything else because this folder must survive in both accepted outcomes; it
    // is the user's own content, not a managed link.
    if (!fs::exists(scenario::codex_entry(user) / "SKILL.md")) return "user folder lost";
    // The iterator does not follow directory links by default, so this scans the user's tree and
    // not the stored content behind a link. Any temporary name left there fails the test, even if
    // the rest looks right.
    for (const auto& item : fs::recursive_directory_iterator(user))
      if (item.path().filename().string().starts_with(".orvane-")) return "side name " + item.path().string();
    // A staging folder may be missing or empty; only content inside it counts as a leftover. The
    // same holds for the removals folder below.
    if (fs::exists(storage.content_root() / ".entries") && !fs::is_empty(storage.content_root() / ".entries"))
      return "entry staging left";
    if (fs::exists(storage.content_root() / ".removals") && !fs::is_empty(storage.content_root() / ".removals"))
      return "removal staging left";
    const auto decision = testing::query(storage, "SELECT decision FROM decisions WHERE item_id = 'i-1'");
    // The four flags and the decision must agree. With the row, link and artifact gone but the ref
    // still there, the answer is "mixed: row 0 link 0 artifact 0 ref 1". Four matching flags with
    // the wrong decision also end up as mixed.
    if (row && link && artifact && ref && decision == Rows{{"managed"}}) return "before";
    if (!row && !link && !artifact && !ref && decision == Rows{{"pending"}}) return "after";
    return "mixed: row " + std::to_string(row) + " link " + std::to_string(link) + " artifact " +
           std::to_string(artifact) + " ref " + std::to_string(ref);
  }

  // Tests that arrange more than once must clear this folder as well as `root`, or the previous
  // round's entries would still be there.
  fs::path user = home.path() / "user";
  std::string hash;
};

// The journal payload has to survive a round trip, since recovery works from what was written. The
// second half edits the parsed JSON to fix which keys a reader may find missing and which it must
// insist on.
TEST_F(SkillRemovalStore, ThePayloadReadsBackAndItsOptionalKeysMayBeMissing) {
  auto storage = arrange();
  auto prepared = prepare_removal_mutation(storage, "0190a5f2-7c1d-7b3e-8f00-0000000000f1",
                                           scenario::plan(storage).impact, UnmanagedDecision::Ignored);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  ASSERT_EQ(prepared->entries.size(), 2u);
  // The controlled entry carries a backup, which a rollback needs to put it back. The second entry
  // is not controlled, so the removal has to leave it where it is.
  EXPECT_TRUE(prepared->entries[0].controlled);
  EXPECT_TRUE(prepared->entries[0].backup.has_value());
  EXPECT_FALSE(prepared->entries[1].controlled);
  EXPECT_TRUE(prepared->artifact_staged);
  ASSERT_TRUE(prepared->artifact_backup.has_value());
  // The backup location follows from the operation id alone. That is why a folder already standing
  // at that path blocks a removal with the same id.
  EXPECT_EQ(prepared->artifact_backup->backup, storage.removal_path("0190a5f2-7c1d-7b3e-8f00-0000000000f1"));

  auto text = serialize(*prepared);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(parse_removal_mutation(*text).value(), *prepared);

  auto value = nlohmann::json::parse(*text);
  // The three erased keys must read back as absent values rather than errors, and the unknown key
  // "later" must be ignored, so payloads with fewer or more keys stay readable.
  value.erase("artifact_backup");
  value.erase("restore_source_decision");
  value["entries"][1].erase("backup");
  value["later"] = 1;
  auto read = removal_mutation_from_json(value);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->artifact_backup.has_value());
  EXPECT_FALSE(read->restore_source_decision.has_value());

  // Unlike the keys above, this one is required: without it a reader could not tell whether the
  // artifact was moved aside.
  value.erase("artifact_staged");
  EXPECT_FALSE(removal_mutation_from_json(value).has_value());
  // A repeated key has to be tested on the text, because a parsed JSON object holds one value per
  // key and no longer shows the repeat.
  EXPECT_FALSE(parse_removal_mutation(R"({"impact":{},"impact":{}})").has_value());
}

TEST_F(SkillRemovalStore, RemovingTakesTheSkillItsLinkArtifactAndRefAndKeepsTheUsersFolder) {
  auto storage = arrange();
  ASSERT_EQ(outcome(storage), "before");
  auto done = ManagedCatalog(storage).commit_skill_removal(scenario::plan(storage));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->removed_center_id, "skill-1");
  // The folder that is not controlled is reported back by path, so the caller can tell the user
  // what was left in place.
  EXPECT_EQ(done->preserved_unknown_entries, std::vector<std::string>{scenario::codex_entry(user).string()});
  EXPECT_EQ(outcome(storage), "after");
  // "completed" means that the cleanup after the commit has run too; a removal whose cleanup
  // failed stays at "committed".
  EXPECT_EQ(testing::journal_state(storage, done->operation_id), "completed");
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM agent_applications").empty());
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM managed_entries").empty());
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM origins").empty());
}

// A data directory below a link the user made, its parents not made yet: they are made through
// the link, and the removal works there as anywhere.
TEST_F(SkillRemovalStore, RemovingWorksInADataDirectoryBelowALink) {
  const fs::path real = home.path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, home.path() / "linked");
  // `root` has to be changed before arrange(), which opens the storage there. The "new" and "data"
  // levels do not exist yet, so opening must create them below the link.
  root = home.path() / "linked" / "new" / "data";
  auto storage = arrange();
  ASSERT_EQ(outcome(storage), "before");
  auto done = ManagedCatalog(storage).commit_skill_removal(scenario::plan(storage));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(outcome(storage), "after");
  // Looking through the real path shows that the database landed behind the link, and the next
  // check shows that the link was not replaced by a folder.
  EXPECT_TRUE(fs::is_regular_file(real / "new" / "data" / "state.sqlite3"));
  EXPECT_TRUE(fs::is_symlink(home.path() / "linked"));
}

TEST_F(SkillRemovalStore, ChangesSinceThePreviewAndBlockingReferencesRefuseWithoutARow) {
  struct Case {
    std::string label;
    std::string sql;
    std::string code;
  };
  // Each statement changes a fact that the plan was built on: the applications, the name, or the
  // saved versions. Any one of them must make the plan stale.
  const std::vector<Case> cases = {
      {"new application", "INSERT INTO agent_applications VALUES ('skill-1', 'opencode', 'x')", "preview_stale"},
      {"renamed", "UPDATE centers SET name = 'Other', normalized_name = 'other'", "preview_stale"},
      {"new version",
       "INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)"
       " VALUES ('v-1', 'skill-1', 'h', 'r', 'baseline', 1)",
       "preview_stale"},
  };
  for (const auto& item : cases) {
    // A fresh library per case keeps one case's SQL from making the next plan stale. The previous
    // handle was closed at the end of its loop round, so the folders can be deleted.
    fs::remove_all(root);
    fs::remove_all(user);
    auto storage = arrange();
    // The plan must be taken before the SQL runs. Taken afterwards it would already contain the
    // change, and the removal would go through.
    const auto plan = scenario::plan(storage);
    testing::execute(storage, item.sql);
    auto refused = commit_skill_removal(storage, plan);
    ASSERT_FALSE(refused.has_value()) << item.label;
    EXPECT_EQ(std::string(refused.error().message()), item.code) << item.label;
    // No journal row shows that the refusal came before the removal was recorded, so there is
    // nothing for recovery to settle.
    EXPECT_TRUE(testing::query(storage, "SELECT * FROM mutations").empty()) << item.label;
    EXPECT_TRUE(fs::is_symlink(scenario::claude_entry(user))) << item.label;
  }

  fs::remove_all(root);
  fs::remove_all(user);
  auto storage = arrange();
  auto impact = scenario::plan(storage).impact;
  // The reference is added to the impact in memory and no row is inserted for it, so the refusal
  // rests on what the impact lists.
  impact.subagents.push_back({"sub-1", "Helper", 1, {"claude-code"}});
  auto referenced = prepare_removal_mutation(storage, "0190a5f2-7c1d-7b3e-8f00-0000000000f2", impact, std::nullopt);
  ASSERT_FALSE(referenced.has_value());
  EXPECT_EQ(referenced.error(), "subagent_skill_referenced");

  // A staging left behind under the same operation id is refused before anything moves.
  fs::create_directories(storage.removal_path("0190a5f2-7c1d-7b3e-8f00-0000000000f3"));
  auto left = prepare_removal_mutation(storage, "0190a5f2-7c1d-7b3e-8f00-0000000000f3", scenario::plan(storage).impact,
                                       std::nullopt);
  ASSERT_FALSE(left.has_value());
  EXPECT_EQ(left.error(), "application_recovery_required");
}

// Counting skills alone deleted an artifact that another skill's saved version still named.
TEST_F(SkillRemovalStore, AnArtifactAnotherRowNamesStaysAndTheOtherSkillsVersionStillRestores) {
  // Two ways to name the same artifact: as the other skill's current content, or solely through
  // one of its saved versions.
  const std::vector<std::pair<std::string, std::string>> others = {
      {"skill",
       "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-2', 'skill', 'Other',"
       " 'other', '{hash}')"},
      {"version",
       "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-2', 'skill', 'Other',"
       " 'other', '{other}');"
       "INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)"
       " VALUES ('v-2', 'skill-2', '{hash}', 'r', 'baseline', 1)"},
  };
  for (const auto& [label, sql] : others) {
    fs::remove_all(root);
    fs::remove_all(user);
    auto storage = arrange();
    std::string text = sql;
    // Searching from the start each time ends because the inserted hash does not contain the
    // placeholder; 6 is the length of "{hash}".
    for (auto at = text.find("{hash}"); at != std::string::npos; at = text.find("{hash}"))
      text.replace(at, 6, hash);
    if (auto at = text.find("{other}"); at != std::string::npos) {
      // The other skill's own current content.
      state::FileArtifactStore files(storage.content_root());
      // Different content gives skill-2 a different current hash, so the version row is the one
      // thing of skill-2 that still names the removed skill's artifact.
      auto staged = files.stage("setup-other", testing::content::bundle("v2", "Other"));
      ASSERT_TRUE(staged.has_value() && files.commit(*staged).has_value());
      text.replace(at, 7, staged->artifact_hash);
    }
    ASSERT_TRUE(scenario::run_sql(storage, text)) << label;
    // Preparing alone shows the decision not to stage the artifact. The full commit below still
    // succeeds on the same storage, under an operation id of its own.
    auto prepared = prepare_removal_mutation(storage, "0190a5f2-7c1d-7b3e-8f00-0000000000f4",
                                             scenario::plan(storage).impact, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << label << ": " << prepared.error();
    EXPECT_FALSE(prepared->artifact_staged) << label;
    EXPECT_FALSE(prepared->artifact_backup.has_value()) << label;

    auto done = commit_skill_removal(storage, scenario::plan(storage));
    ASSERT_TRUE(done.has_value()) << label;
    EXPECT_TRUE(fs::is_directory(storage.artifact_path(hash))) << label;
    EXPECT_FALSE(fs::exists(scenario::claude_entry(user))) << label;
    if (label == "version") {
      // The restore gets past its artifact check (git may still refuse the made-up revision).
      // The rows record versions, so the history must be there: a lost one is refused.
      testing::version_git(root, "init --bare -q '" + (root / "versions.git").string() + "'");
      auto with_git = state::ManagedStorage::open_with_process(root, std::make_shared<host_services::HostProcess>()).value();
      auto skill = state::skill(with_git, "skill-2").value().value();
      auto restored = ManagedCatalog(with_git).restore_skill_version(skill, "v-2", testing::system_git);
      ASSERT_TRUE(restored.has_value()) << restored.error().message();
      // The restored skill now points at the very artifact that the removal had to keep.
      EXPECT_EQ(restored->value.artifact_hash, hash);
    }
  }
}

TEST_F(SkillRemovalStore, AFinishThatFailsAfterTheCommitStillAnswersAndRecoveryCompletesIt) {
  auto storage = arrange();
  // A folder where the ref file should be cannot be unlinked.
  fs::remove(scenario::version_ref(storage));
  // The folder is given a child so that it is not empty, because removing an empty folder could
  // succeed. The file had to go first, as a folder cannot be created over it.
  fs::create_directories(scenario::version_ref(storage) / "blocked");
  auto done = commit_skill_removal(storage, scenario::plan(storage));
  // The rows are already deleted and committed, so the caller gets success even though the cleanup
  // failed. The journal stays at "committed", which tells recovery to finish forward and not to
  // undo.
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(testing::journal_state(storage, done->operation_id), "committed");
  EXPECT_TRUE(testing::query(storage, "SELECT 1 FROM centers").empty());

  fs::remove_all(scenario::version_ref(storage));
  // A plain file is put back so that recovery has a ref to delete, which outcome() then checks.
  // The temporary stream closes at the end of this statement, before recovery starts.
  std::ofstream(scenario::version_ref(storage)) << "ref\n";
  auto report = storage.recover().value();
  ASSERT_TRUE(report.failures.empty()) << report.failures.front().message;
  EXPECT_EQ(testing::journal_state(storage, done->operation_id), "completed");
  EXPECT_EQ(outcome(storage), "after");
}

// An uninterrupted run counts the steps, then a child process is killed after each of them in
// turn. The count is measured, so a step added to the removal is swept without changing this test.
TEST_F(SkillRemovalStore, RecoveryAfterACrashAtEveryStepLeavesBeforeOrAfter) {
  int steps = 0;
  {
    auto storage = arrange();
    ASSERT_TRUE(scenario::run_removal(storage, [&](std::string_view) { ++steps; }));
    ASSERT_EQ(outcome(storage), "after");
  }
  // Guards against a run that reports few or no steps, where the loop below would prove little.
  ASSERT_GE(steps, 4);
  int undone = 0;
  for (int kill_after = 1; kill_after <= steps; ++kill_after) {
    const std::string label = "killed after step " + std::to_string(kill_after);
    fs::remove_all(root);
    // After this the library is arranged in a block of its own, so its storage handle is closed
    // before the child opens the same directory.
    fs::remove_all(user);
    { (void)arrange(); }
    testing::ChildProcess child({"skill-removal", root.string(), user.string(), std::to_string(kill_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    // A normal exit would mean that the kill point was not reached, and the round would test no
    // crash at all.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

    auto storage = open_storage();
    register_skill_removal_recovery(storage);
    auto report = storage.recover().value();
    ASSERT_TRUE(report.failures.empty()) << label << ": " << report.failures.front().message;
    const std::string recovered = outcome(storage);
    EXPECT_TRUE(recovered == "before" || recovered == "after") << label << ": " << recovered;
    if (recovered == "before") ++undone;
    const auto states = testing::query(storage, "SELECT state FROM mutations WHERE kind = 'remove_skill'");
    ASSERT_EQ(states.size(), 1u) << label;
    // The journal must tell the same story as the files: a restored skill goes with "rolled_back",
    // a removed one with "completed".
    EXPECT_EQ(states[0][0], recovered == "before" ? "rolled_back" : "completed") << label;
    EXPECT_TRUE(storage.issues().value().empty()) << label;
  }
  // Both directions must occur, otherwise half of the recovery went untested. With 6 steps, for
  // example, `undone` must lie between 1 and 5.
  EXPECT_GT(undone, 0);
  EXPECT_LT(undone, steps);
}

// The recovery of a removal cut before each of its file changes is settled by the next one.
TEST_F(SkillRemovalStore, ARecoveryCutWhileItSettlesARemovalIsSettledByTheNext) {
  testing::sweep_recovery_cuts(
      root, kind,
      [&](state::StorageOptions options) {
        // The sweep chooses the options, so they must be passed on to the opened storage; the
        // handler is registered anew on each handle.
        auto storage = open_storage(std::move(options));
        register_skill_removal_recovery(storage);
        return storage;
      },
      [&](std::size_t step) {
        fs::remove_all(root);
        fs::remove_all(user);
        { (void)arrange(); }
        testing::ChildProcess child({"skill-removal", root.string(), user.string(), std::to_string(step)});
        EXPECT_TRUE(child.started());
        const int status = child.wait();
        // True only if the child was killed by SIGKILL; a child that ran to its end gives false.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      },
      [&](const state::ManagedStorage& storage, bool undone, const std::string& label) {
        // Stricter than the crash test above: the sweep says which direction the recovery took, so
        // just one outcome is accepted.
        EXPECT_EQ(outcome(storage), undone ? "before" : "after") << label;
      });
}

}  // namespace
}  // namespace orvane::persistence::lifecycle::removal
