// A state database put back to an older copy (its log lost, or the file restored on its own)
// does not know the journal's newest change, nor the working folders and links made since: it is
// reported as a storage issue, and recovery neither settles nor deletes anything on its word.
// Real state database, real folders and links in a temporary home.

#include <filesystem>
#include <string>

#include "content_fixture.hpp"
#include "orvane/persistence/state/recovery.hpp"
#include "orvane/persistence/state/working_folders.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;

class OlderDatabase : public testing::StorageTest {
protected:
  fs::path database() const { return root / "state.sqlite3"; }
  fs::path mark() const { return root / "state.sqlite3-newest-change"; }

  // A journal row written by a unit of work, as every journaled change writes its rows.
  static void journal(const state::ManagedStorage& storage, const std::string& id) {
    auto done = storage.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, state::StateError> {
      auto statement =
          connection.prepare("INSERT INTO mutations(id, kind, state, payload) VALUES(?1, 'ingest', 'committed', '{}')");
      if (!statement) return std::unexpected(state::StateError::from_sqlite(statement.error()));
      statement->bind(1, id);
      if (auto run = statement->run(); !run) return std::unexpected(state::StateError::from_sqlite(run.error()));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  static std::optional<state::JournalChange> missing(const state::ManagedStorage& storage) {
    auto found = storage.state_store().missing_journal_change();
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }

  fs::path user = home.path() / "user";
};

TEST_F(OlderDatabase, WhatAnOlderCopyDoesNotKnowIsReportedAndKept) {
  const fs::path older = home.path() / "older.sqlite3";
  const fs::path link = user / ".claude-code" / "skills" / "Other";
  fs::path made_since;
  {
    auto storage = open_storage();
    (void)fixture::arrange(storage, user);
  }
  fs::copy_file(database(), older);
  {
    // A change the older copy will not know: a journal row, a working folder and a link to it.
    auto storage = open_storage();
    journal(storage, "m-newer");
    const std::string hash = fixture::put_artifact(storage, fixture::bundle("v2"));
    ASSERT_TRUE(state::working_folders::seed(storage, "skill-1", hash).has_value());
    made_since = storage.working_path("skill-1", hash);
    fs::create_directory_symlink(made_since, link);
    EXPECT_EQ(missing(storage), std::nullopt);
  }
  for (const char* left : {"-wal", "-shm"}) fs::remove(database().string() + left);
  fs::copy_file(older, database(), fs::copy_options::overwrite_existing);

  auto storage = open_storage();
  const state::JournalChange lacked{"m-newer", "committed"};
  EXPECT_EQ(missing(storage), lacked);
  auto issues = storage.issues();
  ASSERT_TRUE(issues.has_value());
  EXPECT_EQ(*issues, (std::vector<state::ManagedStorageIssue>{{"m-newer", "state_database_older", "committed"}}));

  auto recovered = storage.recover();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().message();
  ASSERT_EQ(recovered->failures.size(), 1u);
  EXPECT_EQ(recovered->failures.front().kind, "state_database_older");
  EXPECT_NE(recovered->failures.front().message.find(mark().string()), std::string::npos)
      << recovered->failures.front().message;
  ASSERT_TRUE(state::working_folders::prune(storage, "skill-1").has_value());
  EXPECT_TRUE(fs::is_directory(made_since));
  EXPECT_TRUE(fs::is_directory(link));

  // Changes made over the older copy leave the evidence as it is.
  journal(storage, "m-later");
  EXPECT_EQ(missing(storage), lacked);

  // Once the user gives up the newer state, the folder this database does not know is a leftover.
  fs::remove(mark());
  EXPECT_EQ(missing(storage), std::nullopt);
  recovered = storage.recover();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().message();
  EXPECT_TRUE(recovered->failures.empty());
  EXPECT_FALSE(fs::exists(made_since));
}

}  // namespace
}  // namespace orvane::persistence
