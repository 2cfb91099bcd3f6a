// Recovery of the single-entry application rows an older data directory may still hold: one
// prepared and one committed row of each kind is seeded beside real entries, and recovery
// finishes or undoes each.

#include <nlohmann/json.hpp>

#include "applications_fixture.hpp"
#include "orvane/base/json.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace apps = testing::applications;
using testing::ApplicationStoreTest;
using testing::journal_state;

class EarlierKindsTest : public ApplicationStoreTest {
protected:
  // Seeds a row for the agent's entry; `backup` puts a saved entry (a link to the target) in
  // the row's backup folder.
  void seed(const std::string& id, std::string_view kind, std::string_view state, std::string_view agent,
            bool backup = false, bool remove_entry = false) {
    agents::ApplicationMutation mutation{apps::skill_id, std::string(agent), apps::skill_name,
                                               entry(agent).entry_path, storage->artifact_path(hash), hash,
                                               remove_entry, std::nullopt};
    auto payload = base::compact_json(agents::to_json(mutation).value());
    testing::insert_journal_row(*storage, id, kind, state, payload.value());
    if (backup) {
      const fs::path saved = backup_of(id);
      fs::create_directories(saved.parent_path());
      fs::create_symlink(storage->artifact_path(hash), saved);
    }
  }
  fs::path backup_of(const std::string& id) const { return storage->content_root() / ".entries" / id / "entry"; }
  void link(std::string_view agent) {
    fs::create_directories(entry(agent).root_path);
    fs::create_symlink(storage->artifact_path(hash), entry(agent).entry_path);
  }
};

TEST_F(EarlierKindsTest, PreparedRowsAreUndoneAndCommittedRowsFinished) {
  // prepared enable: its link is taken away again.
  link("claude-code");
  seed("m1", "enable_skill", "prepared", "claude-code");
  // prepared disable whose backup exists and whose entry is free: the backup goes back.
  fs::create_directories(entry("codex").root_path);
  seed("m2", "disable_skill", "prepared", "codex", true, true);
  // prepared repair without backup where something else stands: it is left alone.
  fs::create_directories(entry("opencode").entry_path);
  seed("m3", "repair_skill", "prepared", "opencode");
  // committed enable with the entry path free (and its root missing): the link is made.
  seed("m4", "enable_skill", "committed", "openclaw");
  // committed repair whose entry is an identical copy: accepted as it is.
  apps::write_bundle(entry("hermes").entry_path, apps::writer_bundle("one"));
  seed("m5", "repair_skill", "committed", "hermes");
  // committed disable: its saved entry is deleted for good.
  seed("m6", "disable_skill", "committed", "pi", true, true);

  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry("claude-code").entry_path)));
  EXPECT_EQ(fs::read_symlink(entry("codex").entry_path), storage->artifact_path(hash));
  EXPECT_TRUE(fs::is_directory(entry("opencode").entry_path));
  EXPECT_EQ(fs::read_symlink(entry("openclaw").entry_path), storage->artifact_path(hash));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry("hermes").entry_path)));
  EXPECT_TRUE(fs::is_empty(storage->content_root() / ".entries"));
  for (const char* id : {"m1", "m2", "m3"}) EXPECT_EQ(journal_state(*storage, id), "rolled_back") << id;
  for (const char* id : {"m4", "m5", "m6"}) EXPECT_EQ(journal_state(*storage, id), "completed") << id;
  EXPECT_TRUE(storage->issues()->empty());
}

TEST_F(EarlierKindsTest, AnEntryThatCannotBeSettledKeepsItsRowForTheNextStart) {
  apps::write_bundle(entry("codex").entry_path, apps::writer_bundle("two"));
  seed("m1", "repair_skill", "committed", "codex");
  apps::write_bundle(entry("opencode").entry_path, apps::writer_bundle("two"));
  seed("m2", "disable_skill", "prepared", "opencode", true, true);
  testing::insert_journal_row(*storage, "m3", "enable_skill", "prepared", "{\"center_id\":\"x\"}");

  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->failures.size(), 3u);
  // Kind by kind: enable, disable, repair.
  EXPECT_EQ(report->failures[0].message, "missing field `agent_id`");
  EXPECT_EQ(report->failures[1].message, "application_recovery_required");
  EXPECT_EQ(report->failures[2].message, "committed Skill entry is occupied by an unknown target");
  EXPECT_EQ(journal_state(*storage, "m1"), "committed");
  EXPECT_EQ(journal_state(*storage, "m2"), "prepared");
  EXPECT_TRUE(fs::is_symlink(backup_of("m2")));

  // Once the user clears the entry, the next start settles the row.
  fs::remove_all(entry("codex").entry_path);
  report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(journal_state(*storage, "m1"), "completed");
  EXPECT_EQ(fs::read_symlink(entry("codex").entry_path), storage->artifact_path(hash));
}

}  // namespace
}  // namespace orvane::persistence
