// A child process runs a content change of a skill linked into two agents (a bundle publish, or a
// version restore) and is killed (SIGKILL) after each of its journaled steps in turn. Recovery in
// the next process must leave links, rows, the version ref and the artifacts exactly as before the
// change or as the change leaves them, never between, with no side name and no entry staging left.

#include <sys/wait.h>

#include <map>
#include <set>

#include "content_fixture.hpp"
#include "git_fixture.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;

struct Snapshot {
  std::map<std::string, std::string> entries;
  std::vector<std::vector<std::string>> rows;
  std::string ref_commits;
  std::set<std::string> artifacts;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

std::vector<std::string> children(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  return names;
}

class ContentCrash : public testing::GitStorageTest {
protected:
  // A fresh library; for a restore, "v2" published first so that the baseline can come back.
  state::ManagedStorage arrange(std::string_view kind) {
    fs::remove_all(root);
    fs::remove_all(user);
    auto storage = open_git_storage();
    register_content_recovery(storage);
    const auto skill = fixture::arrange(storage, user);
    if (kind == "restore") {
      auto published = content::publish_skill_bundle_locked(storage, skill, fixture::bundle("v2"), "source_sync",
                                                            testing::system_git, std::nullopt);
      EXPECT_TRUE(published.has_value());
    }
    return storage;
  }

  Snapshot snapshot(const state::ManagedStorage& storage) {
    Snapshot taken;
    for (const auto& item : fs::recursive_directory_iterator(user)) {
      const std::string name = item.path().lexically_relative(user).string();
      if (item.is_symlink())
        taken.entries[name] = "link to " + fs::read_symlink(item.path()).string();
      else
        taken.entries[name] = item.is_directory() ? "<folder>" : testing::read_file(item.path());
    }
    for (const char* sql :
         {"SELECT artifact_hash FROM centers",
          "SELECT agent_id, applied_artifact_hash FROM agent_applications ORDER BY 1",
          "SELECT agent_id, expected_target_path, expected_artifact_hash, entry_identity_json IS NOT NULL"
          " FROM managed_entries ORDER BY 1",
          "SELECT artifact_hash, reason FROM content_versions ORDER BY created_at, id",
          "SELECT center_id FROM source_checks"})
      for (auto& row : testing::query(storage, sql)) taken.rows.push_back(std::move(row));
    // A repository without the ref counts as no ref: a rollback may leave the repository created.
    if (fs::exists(root / "versions.git") && !git("rev-parse --verify --quiet refs/skills/skill-1").empty())
      taken.ref_commits = git("rev-list --count refs/skills/skill-1");
    for (const auto& name : children(storage.content_root() / "sha256")) taken.artifacts.insert(name);
    return taken;
  }

  void expect_no_leftovers(const state::ManagedStorage& storage, const std::string& label) {
    EXPECT_EQ(fixture::side_names(user), std::vector<std::string>{}) << label;
    EXPECT_EQ(children(storage.content_root() / ".entries"), std::vector<std::string>{}) << label;
    EXPECT_EQ(children(storage.content_root() / ".staging"), std::vector<std::string>{}) << label;
    auto issues = storage.issues();
    ASSERT_TRUE(issues.has_value()) << label;
    EXPECT_TRUE(issues->empty()) << label << ": " << (issues->empty() ? "" : issues->front().state);
  }

  fs::path user = home.path() / "user";
};

TEST_F(ContentCrash, RecoveryLeavesEveryCutBeforeOrAfterTheChange) {
  for (const std::string kind : {"sync", "restore"}) {
    Snapshot before;
    Snapshot after;
    int steps = 0;
    {
      auto reference = arrange(kind);
      before = snapshot(reference);
      ASSERT_TRUE(fixture::run_content_change(reference, kind, [&](std::string_view) { ++steps; })) << kind;
      after = snapshot(reference);
    }
    ASSERT_NE(before, after) << kind;
    ASSERT_GE(steps, 6) << kind;
    int undone = 0;

    for (int kill_after = 1; kill_after <= steps; ++kill_after) {
      const std::string label = kind + " killed after step " + std::to_string(kill_after);
      { (void)arrange(kind); }
      testing::ChildProcess child({"content", root.string(), kind, std::to_string(kill_after)});
      ASSERT_TRUE(child.started());
      const int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

      auto storage = open_git_storage();
      register_content_recovery(storage);
      auto report = storage.recover();
      ASSERT_TRUE(report.has_value()) << label;
      ASSERT_TRUE(report->failures.empty()) << label << ": " << report->failures.front().message;
      const Snapshot recovered = snapshot(storage);
      EXPECT_TRUE(recovered == before || recovered == after) << label;
      if (recovered == before) ++undone;
      expect_no_leftovers(storage, label);
      // A second start finds nothing more to do.
      EXPECT_TRUE(storage.recover().value().failures.empty()) << label;
      EXPECT_EQ(snapshot(storage), recovered) << label;
    }
    // Cuts before the commit are undone, the others finished.
    EXPECT_GT(undone, 0) << kind;
    EXPECT_LT(undone, steps) << kind;
  }
}

TEST_F(ContentCrash, ACompletedRowWithAnAnchorLeftIsPendingUntilRecoveryRemovesIt) {
  auto storage = arrange("sync");
  ASSERT_TRUE(fixture::run_content_change(storage, "sync", {}));
  const auto rows = testing::query(storage, "SELECT id, payload FROM mutations");
  ASSERT_EQ(rows.size(), 1u);
  auto mutation = content::parse_content_mutation(rows[0][1]).value();
  const auto& replacement = mutation.entries.at(0).replacement.value();
  // As a cut right after "completed" leaves it: the anchor, a second name of the new link.
  fs::create_hard_link(replacement.entry, replacement.anchor.value());
  auto issues = storage.issues();
  ASSERT_EQ(issues.value().size(), 1u);
  EXPECT_EQ(issues->front().state, "completed");

  ASSERT_TRUE(storage.recover().value().failures.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(*replacement.anchor)));
  EXPECT_TRUE(storage.issues().value().empty());
  EXPECT_EQ(testing::journal_state(storage, rows[0][0]), "completed");
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
