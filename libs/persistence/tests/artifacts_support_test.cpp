/*
 * Exercises the lifecycle support helpers and the managed artifact store on storage that the
 * fixture opens. The first group of tests covers staged entry backups, dangling links, journal
 * rows and plain value helpers. The second commits one artifact and shows that a row in centers
 * decides whether removing it has any effect. Rows are written directly with SQL, and outcomes are
 * read back through the helper under test or from the file system.
 */
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>

#include "lifecycle/support.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace support = lifecycle::support;

class LifecycleSupport : public testing::StorageTest {};

TEST_F(LifecycleSupport, EntryStagingPathsAndRemoval) {
  auto storage = open_storage();
  EXPECT_EQ(support::entry_backup(storage, "op-1", 0), storage.content_root() / ".entries/op-1/0");
  EXPECT_EQ(support::entry_backup(storage, "op-1", 12), storage.content_root() / ".entries/op-1/12");
  // Removing the staging of an operation that staged nothing succeeds. The next check also shows
  // that entry_backup only computes a path: after two calls to it, .entries still does not exist.
  EXPECT_TRUE(support::remove_entry_staging(storage, "never-staged"));
  EXPECT_FALSE(std::filesystem::exists(storage.content_root() / ".entries"));

  const auto backup = support::entry_backup(storage, "op-1", 0);
  std::filesystem::create_directories(backup / "inner");
  // The link leads out of the staging folder to the home folder. Removal must delete the link
  // itself; if it followed the link, the home folder checked below would be gone.
  std::filesystem::create_symlink(home.path(), backup / "inner/link-out");
  EXPECT_TRUE(support::remove_entry_staging(storage, "op-1"));
  EXPECT_FALSE(std::filesystem::exists(storage.content_root() / ".entries/op-1"));
  EXPECT_TRUE(std::filesystem::exists(home.path()));
}

TEST_F(LifecycleSupport, BackupExistsCountsDanglingLinks) {
  const auto link = home.path() / "dangling";
  std::filesystem::create_symlink(home.path() / "gone", link);
  // std::filesystem::exists follows links and would answer false here, so the helper has to look
  // at the link itself. Otherwise a backed-up entry that was a dangling link would count as
  // absent.
  EXPECT_TRUE(support::backup_exists(link));
  EXPECT_FALSE(support::backup_exists(home.path() / "nothing"));
}

TEST_F(LifecycleSupport, MutationRecordsListWhatRecoveryMustSee) {
  auto storage = open_storage();
  testing::insert_journal_row(storage, "01", "sync_skill", "completed");
  testing::insert_journal_row(storage, "02", "remove_skill", "completed");
  testing::insert_journal_row(storage, "03", "remove_skill", "prepared");
  testing::insert_journal_row(storage, "04", "restore_skill", "rolled_back");
  testing::insert_journal_row(storage, "05", "set_skill_applications", "prepared");
  testing::insert_journal_row(storage, "06", "resolve_agent_conflict", "committed", R"({"x":1})");
  auto records = support::mutation_records(storage);
  ASSERT_TRUE(records) << records.error();
  std::vector<std::string> ids;
  for (const auto& record : *records) ids.push_back(record.id);
  // State and kind both matter: a completed sync_skill (01) is listed while a completed
  // remove_skill (02) is not, and a prepared remove_skill (03) is listed while a prepared
  // set_skill_applications (05) is not. The rolled back 04 is left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"01", "03", "06"}));
  EXPECT_EQ(records->back(), (support::MutationRecord{"06", "resolve_agent_conflict", "committed", R"({"x":1})"}));

  auto held = storage.state_store().connection();
  ASSERT_TRUE(held);
  auto kinds = support::strings(held->connection(), "SELECT kind FROM mutations WHERE state = ?1 ORDER BY id", "prepared");
  ASSERT_TRUE(kinds);
  EXPECT_EQ(*kinds, (std::vector<std::string>{"remove_skill", "set_skill_applications"}));
  // A statement that cannot run must give an error, not an empty list, so that a caller can tell
  // it from a query without matches.
  EXPECT_FALSE(support::strings(held->connection(), "SELECT nothing FROM nowhere", "x"));
}

TEST(LifecycleSupportValues, ResultsTimestampsPathsAndJson) {
  auto result = support::operation_result<int>("op", 7, {"codex", "claude-code", "codex"});
  EXPECT_EQ(result.affected, (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(result.operation_id, "op");
  EXPECT_GT(support::unix_timestamp(), 0);
  // The byte 0xff occurs in no valid UTF-8 text, so this path has to be refused.
  EXPECT_EQ(support::path_string(std::string("/a/\xff")).error(), "path is not valid UTF-8");
  EXPECT_EQ(*support::path_string("/a/b"), "/a/b");
  EXPECT_TRUE(support::parse_json(R"({"a":1})"));
  EXPECT_FALSE(support::parse_json("{broken"));
}

}  // namespace
}  // namespace orvane::persistence

#include "lifecycle/managed_artifacts.hpp"

namespace orvane::persistence {
namespace {

class ManagedArtifacts : public testing::StorageTest {};

TEST_F(ManagedArtifacts, ArtifactsTheDatabaseReferencesStay) {
  auto storage = open_storage();
  const lifecycle::ManagedArtifactStore store(storage);
  content_contracts::ContentBundle bundle{"item", "review", {}, {{"SKILL.md", {'x'}, false}}};
  auto step = store.stage("op-1", &bundle, lifecycle::ManagedArtifactStore::Flush::Now);
  ASSERT_TRUE(step && store.commit(*step));
  testing::execute(storage, "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c1', 'skill', "
                            "'review', 'review', '" + step->artifact_hash + "')");
  std::string upper = step->artifact_hash;
  // The first three characters, where the hash carries its "v2-" prefix, keep their case. The rest
  // is upper-cased to show that the hash is normalised before it is compared with rows and folder
  // names.
  std::transform(upper.begin() + 3, upper.end(), upper.begin() + 3, ::toupper);
  ASSERT_TRUE(store.remove(upper));
  // Both calls report success although the centers row still names the artifact: a referenced
  // artifact is skipped, not treated as a failure.
  ASSERT_TRUE(store.rollback_committed(*step));
  EXPECT_TRUE(std::filesystem::is_directory(step->final_path));

  testing::execute(storage, "DELETE FROM centers");
  ASSERT_TRUE(store.remove(upper));
  EXPECT_FALSE(std::filesystem::exists(step->final_path));
  EXPECT_FALSE(std::filesystem::exists(storage.content_root() / ".file-modes" / step->artifact_hash));
}

}  // namespace
}  // namespace orvane::persistence
