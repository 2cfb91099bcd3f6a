// Keeping the in-place edits of a library copy as a new artifact for every skill that shares it,
// over a real state database, real git and real links in a temporary home; and the crash sweep of
// that mutation, cut by SIGKILL after each journaled step.

#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <set>

#include "child/source_conflict_preservation.hpp"
#include "content_fixture.hpp"
#include "git_fixture.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"

namespace orvane::persistence::lifecycle::source_conflict {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;
namespace conflict = testing::source_conflict;
using Rows = std::vector<std::vector<std::string>>;

// A missing folder gives the same empty list as an empty one, so callers need not care whether a
// staging folder was ever created. Sorting is needed because directory order is unspecified and
// the lists are compared.
std::vector<std::string> children(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The state that two runs are compared by. Times, revisions and journal rows are left out because
// they can differ between runs that end in the same place; otherwise a recovered library could not
// equal one arranged separately.
struct Snapshot {
  std::map<std::string, std::string> entries;
  Rows rows;
  std::string refs;
  std::vector<std::string> artifacts;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// arrange() rebuilds the library from nothing, request() describes the conflict as it stands, and
// snapshot() captures the result for comparison. The request must be built after arrange(), since
// it reads the storage and the user folder.
class SourceConflictTest : public testing::GitStorageTest {
protected:
  // A fresh library with the conflict arranged; the hash of the edited artifact.
  state::ManagedStorage arrange() {
    fs::remove_all(root);
    fs::remove_all(user);
    auto storage = open_git_storage();
    register_content_recovery(storage);
    // This is the shared artifact's hash before the edits, and the conflict is then arranged on
    // top of it. An empty text from that second step means success.
    saved_hash = fixture::arrange(storage, user).artifact_hash;
    EXPECT_EQ(conflict::arrange_conflict(storage, user, saved_hash), "");
    return storage;
  }

  // Passing no git asks for preservation without version history. The default uses the system git.
  catalog::port::SourceConflictPreservationRequest request(const state::ManagedStorage& storage,
                                                           std::optional<fs::path> git = testing::system_git) {
    auto built = conflict::preservation_request(storage, user, git);
    EXPECT_TRUE(built.has_value());
    return *built;
  }

  Snapshot snapshot(const state::ManagedStorage& storage) {
    Snapshot taken;
    for (const auto& item : fs::recursive_directory_iterator(user)) {
      const std::string name = item.path().lexically_relative(user).string();
      // The link test must come first, because is_directory() follows links and would record a
      // link to a folder as "<folder>". Keeping the target text lets a comparison notice a link
      // that was pointed elsewhere.
      taken.entries[name] = item.is_symlink() ? "link to " + fs::read_symlink(item.path()).string()
                                              : (item.is_directory() ? "<folder>" : testing::read_file(item.path()));
    }
    // The queries run in a fixed order with sorted rows, so the joined list can be compared
    // directly. The entry identity is reduced to present or NULL, so a recreated entry with
    // another identity does not count as a difference.
    for (const char* sql :
         {"SELECT id, artifact_hash FROM centers ORDER BY id",
          "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications ORDER BY 1, 2",
          "SELECT agent_id, expected_target_path, expected_artifact_hash, entry_identity_json IS NOT NULL"
          " FROM managed_entries ORDER BY 1, 2",
          "SELECT center_id, artifact_hash, reason FROM content_versions ORDER BY 1, 2",
          "SELECT center_id, state, checked_artifact_hash FROM source_checks ORDER BY 1"})
      for (auto& row : testing::query(storage, sql)) taken.rows.push_back(std::move(row));
    // The ref is looked up first, so a skill without history adds nothing. Commits are counted
    // instead of listed, because a commit id depends on its time and would change from run to run.
    for (const char* skill : {"skill-1", "skill-2"})
      if (fs::exists(root / "versions.git") && !git(std::string("rev-parse --verify --quiet refs/skills/") + skill).empty())
        taken.refs += git(std::string("rev-list --count refs/skills/") + skill);
    taken.artifacts = children(storage.content_root() / "sha256");
    return taken;
  }

  // Nothing temporary may remain in the user's folder or the content store, and no open issue in
  // the journal. A failed ASSERT leaves this helper only, and the calling test goes on.
  void expect_no_leftovers(const state::ManagedStorage& storage, const std::string& label) {
    EXPECT_EQ(fixture::side_names(user), std::vector<std::string>{}) << label;
    EXPECT_EQ(children(storage.content_root() / ".entries"), std::vector<std::string>{}) << label;
    EXPECT_EQ(children(storage.content_root() / ".staging"), std::vector<std::string>{}) << label;
    auto issues = storage.issues();
    ASSERT_TRUE(issues.has_value()) << label;
    EXPECT_TRUE(issues->empty()) << label << ": " << (issues->empty() ? "" : issues->front().state);
  }

  fs::path user = home.path() / "user";
  std::string saved_hash;
};

TEST_F(SourceConflictTest, BothSkillsMoveToThePreservedArtifactInOneMutation) {
  auto storage = arrange();
  const auto asked = request(storage);
  auto preserved = preserve_source_conflict(storage, asked);
  ASSERT_TRUE(preserved.has_value()) << preserved.error().message();
  EXPECT_EQ(preserved->affected, (std::vector<std::string>{"skill-1", "skill-2"}));
  EXPECT_TRUE(preserved->version_recorded);

  // The hash of the edited content as the request saw it; after the commit it must be the current
  // artifact of both skills.
  const std::string& hash = asked.actual_content_hash;
  EXPECT_EQ(testing::query(storage, "SELECT id, artifact_hash FROM centers ORDER BY id"),
            (Rows{{"skill-1", hash}, {"skill-2", hash}}));
  // Two links belong to skill-1 and one to skill-2. Each must lead to the working path of its own
  // skill, even though both skills share one artifact hash.
  for (const auto& [entry, id] : {std::pair{fixture::entry_path(user, "claude-code"), "skill-1"},
                                  std::pair{fixture::entry_path(user, "codex"), "skill-1"},
                                  std::pair{conflict::notes_entry(user), "skill-2"}})
    EXPECT_EQ(fs::read_symlink(entry), storage.working_path(id, hash)) << entry;
  // A single distinct value shows that no managed entry still expects the old artifact.
  EXPECT_EQ(testing::query(storage, "SELECT DISTINCT expected_artifact_hash FROM managed_entries"), (Rows{{hash}}));
  // Only the conflicted skill keeps a check, bound to the new artifact; the other's is gone.
  EXPECT_EQ(testing::query(storage, "SELECT center_id, state, checked_artifact_hash, confirmation FROM source_checks"),
            (Rows{{"skill-1", "update_available", hash, std::string(64, 'c')}}));
  EXPECT_EQ(testing::query(storage, "SELECT center_id, reason FROM content_versions ORDER BY 1"),
            (Rows{{"skill-1", "center_changes"}, {"skill-2", "center_changes"}}));
  // The second skill's history must hold the edited text too, although the request was raised for
  // the first skill.
  EXPECT_EQ(git("show refs/skills/skill-2:SKILL.md"), "# Writer\nedited here\n");
  EXPECT_EQ(testing::query(storage, "SELECT kind, state FROM mutations"),
            (Rows{{"preserve_source_conflict", "completed"}}));
  // The edited artifact is referenced by nothing any more.
  EXPECT_FALSE(fs::exists(storage.artifact_path(saved_hash)));
  expect_no_leftovers(storage, "preserved");
}

TEST_F(SourceConflictTest, WithoutGitNoVersionIsRecorded) {
  auto storage = arrange();
  // Missing git is no reason to refuse: the edits are kept and the result reports that no version
  // was recorded.
  auto preserved = preserve_source_conflict(storage, request(storage, std::nullopt));
  ASSERT_TRUE(preserved.has_value()) << preserved.error().message();
  EXPECT_FALSE(preserved->version_recorded);
  EXPECT_TRUE(testing::query(storage, "SELECT id FROM content_versions").empty());
  EXPECT_FALSE(fs::exists(root / "versions.git" / "refs" / "skills" / "skill-1"));
}

TEST_F(SourceConflictTest, AChangedPreviewIsStaleBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::function<void(catalog::port::SourceConflictPreservationRequest&)> change;
  };
  // Each change spoils one fact of an otherwise valid request, so a missing comparison shows up
  // under its own name.
  const Case cases[] = {
      {"entry paths unsorted", [](auto& r) { std::ranges::reverse(r.centers[0].managed_entry_paths); }},
      {"a sharing skill left out", [](auto& r) { r.centers.pop_back(); }},
      {"a skill that does not share the artifact",
       [](auto& r) { r.centers.push_back({"skill-3", "Other", {}}); }},
      {"a sharing skill renamed", [](auto& r) { r.centers[1].name = "Notes2"; }},
      {"the stored check changed", [](auto& r) { r.expected_source_check->checked_at = 11; }},
      {"another checked revision", [](auto& r) { r.source_revision = "r3"; }},
      {"other edits", [](auto& r) { r.actual_content_hash = "v2-" + std::string(64, 'd'); }},
  };
  auto storage = arrange();
  // One library serves all the cases, because a refused request must leave it as it was. A case
  // that changed something would fail here against this first snapshot.
  const Snapshot before = snapshot(storage);
  for (const auto& c : cases) {
    // The request is built anew for each case, so the changes do not add up.
    auto asked = request(storage);
    c.change(asked);
    auto preserved = preserve_source_conflict(storage, asked);
    ASSERT_FALSE(preserved.has_value()) << c.name;
    EXPECT_EQ(preserved.error().message(), "source_conflict_stale") << c.name;
    // A stale request is refused before the journal gets a row, unlike the failure in the next
    // test, which has to be rolled back.
    EXPECT_TRUE(testing::query(storage, "SELECT id FROM mutations").empty()) << c.name;
    EXPECT_EQ(snapshot(storage), before) << c.name;
  }
}

TEST_F(SourceConflictTest, ACheckBoundToTheOldArtifactRollsTheBatchBack) {
  // The rollback has to delete an artifact that this mutation created, but must keep one that was
  // stored before it.
  for (const bool artifact_exists : {false, true}) {
    const std::string label = artifact_exists ? "edited content already stored" : "new artifact";
    auto storage = arrange();
    auto asked = request(storage);
    if (artifact_exists) {
      // The edited content already is an artifact of its own: the rollback must leave it.
      auto bundle = agents::skill_content_bundle(storage, state::skill(storage, "skill-1").value().value());
      // Storing the same content gives the same hash, so the preservation will find its target
      // artifact already present.
      ASSERT_EQ(fixture::put_artifact(storage, bundle.value().value()), asked.actual_content_hash);
    }
    // Taken after the optional artifact was stored, so the final comparison expects it to remain.
    const Snapshot before = snapshot(storage);
    // The check names the old hash while the skills move to the new one. This is found only once
    // the mutation is under way, so links and rows that were changed must be put back.
    asked.pending_source_check.checked_artifact_hash = saved_hash;
    auto preserved = preserve_source_conflict(storage, asked);
    ASSERT_FALSE(preserved.has_value()) << label;
    EXPECT_EQ(preserved.error().message(), "source check is not bound to the preserved Artifact") << label;
    const auto rows = testing::query(storage, "SELECT state, json_extract(payload, '$.artifact_created') FROM mutations");
    // SQLite reads a JSON boolean as 1 or 0. The flag is "0" when the artifact was already there,
    // which tells the rollback not to delete it.
    EXPECT_EQ(rows, (Rows{{"rolled_back", artifact_exists ? "0" : "1"}})) << label;
    const Snapshot after = snapshot(storage);
    EXPECT_EQ(after.entries, before.entries) << label;
    EXPECT_EQ(after.rows, before.rows) << label;
    EXPECT_EQ(after.artifacts, before.artifacts) << label;
    expect_no_leftovers(storage, label);
  }
}

TEST_F(SourceConflictTest, PayloadsAndMemberWritesKeepTheirShape) {
  // artifact_created may not be missing, because a rollback could not know whether the artifact is
  // its own to delete.
  EXPECT_FALSE(parse(R"({"saved_artifact_hash":"a","new_artifact_hash":"b","mutations":[]})").has_value());
  // The unknown key "x" is accepted on reading and is gone when the payload is written again.
  auto read = parse(R"({"saved_artifact_hash":"a","new_artifact_hash":"b","artifact_created":true,"mutations":[],"x":1})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(serialize(*read).value(), R"({"saved_artifact_hash":"a","new_artifact_hash":"b","artifact_created":true,"mutations":[]})");

  auto storage = arrange();
  ASSERT_TRUE(preserve_source_conflict(storage, request(storage)).has_value());
  const auto row = testing::query(storage, "SELECT id, payload FROM mutations").at(0);
  auto batch = parse(row[1]).value();
  auto stranger = batch.mutations.at(0);
  // The id matches no member of the stored batch, so the write must be refused, not added as a new
  // member.
  stranger.center.id = "skill-9";
  EXPECT_EQ(write_member(storage, row[0], state::JournalState::Completed, stranger).error().message(), member_missing_text);
  // The member exists this time, but the row is completed and the call expects it to be prepared.
  // The state check keeps a late writer from changing a mutation that has moved on.
  EXPECT_EQ(write_member(storage, row[0], state::JournalState::Prepared, batch.mutations[0]).error().message(),
            changed_state_text);
  // Neither refused write may have touched the stored payload.
  EXPECT_EQ(testing::query(storage, "SELECT payload FROM mutations").at(0).at(0), row[1]);
}

TEST_F(SourceConflictTest, RecoveryLeavesEveryCutWithBothSkillsBeforeOrAfter) {
  Snapshot before;
  Snapshot after;
  int steps = 0;
  {
    auto reference = arrange();
    // The two accepted results come from one uninterrupted run, and each recovered library below
    // is compared with them.
    before = snapshot(reference);
    ASSERT_TRUE(conflict::run_preservation(reference, user, [&](std::string_view) { ++steps; }));
    after = snapshot(reference);
  }
  // If both snapshots were equal, the comparison after each cut could not tell an undone
  // preservation from a finished one.
  ASSERT_NE(before, after);
  ASSERT_GE(steps, 8);
  int undone = 0;
  for (int kill_after = 1; kill_after <= steps; ++kill_after) {
    const std::string label = "killed after step " + std::to_string(kill_after);
    { (void)arrange(); }
    // The library was arranged in a closed block just before, so no handle of this process is open
    // while the child works on the same directory.
    testing::ChildProcess child({"preserve", root.string(), user.string(), std::to_string(kill_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    // Death by SIGKILL proves that the child was cut at the chosen step and did not finish or fail
    // by itself.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

    auto storage = open_git_storage();
    register_content_recovery(storage);
    auto report = storage.recover();
    ASSERT_TRUE(report.has_value()) << label;
    ASSERT_TRUE(report->failures.empty()) << label << ": " << report->failures.front().message;
    const Snapshot recovered = snapshot(storage);
    // One skill moved and the other not would match neither snapshot, so this also shows that the
    // batch is settled as a whole.
    EXPECT_TRUE(recovered == before || recovered == after) << label;
    if (recovered == before) ++undone;
    expect_no_leftovers(storage, label);
    // A second recovery must find nothing to do: no failures, and the library exactly as the first
    // one left it.
    EXPECT_TRUE(storage.recover().value().failures.empty()) << label;
    EXPECT_EQ(snapshot(storage), recovered) << label;
  }
  // Early cuts must be undone and late ones finished. If `undone` were 0 or equal to `steps`, one
  // of the two directions would never have run.
  EXPECT_GT(undone, 0);
  EXPECT_LT(undone, steps);
}

}  // namespace
}  // namespace orvane::persistence::lifecycle::source_conflict
