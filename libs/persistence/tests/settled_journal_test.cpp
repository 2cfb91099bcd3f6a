// What the journal keeps of a committed ingest: the skill it committed, which a repeated commit
// answers, in pages as full as the rows allow; and a data directory whose committed ingests still
// hold their prepared records (as the programs wrote them before) is settled by its next opening
// that checks the file, the file rebuilt without the room they left. Real state database files.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "persistence_fixture.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::testing {
namespace {

using lifecycle::library::LibraryRepositoryStore;
using state::library::CenterSnapshot;
using state::library::PreparedIngest;

constexpr int skills = 300;

class SettledJournalTest : public StorageTest {
protected:
  std::filesystem::path database() const { return root / "state.sqlite3"; }
  std::filesystem::path record() const { return root / "state.sqlite3-checked"; }

  // A source with one present candidate for each skill.
  void add_candidates(const state::ManagedStorage& storage) {
    execute(storage, "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, provider_state_json, "
                     "metadata_json, status, present) VALUES ('s1', 'local-directory', 'key-s1', 'Source', '/src', 'r1', "
                     "'{}', '{}', 'ready', 1)");
    execute(storage, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                         std::to_string(skills) +
                         ") INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, read_token_json, "
                         "present) SELECT 'item-' || i, 's1', 'skill', 'Item ' || i, 'skills/' || i, '', '{}', 1 FROM n");
    execute(storage, "INSERT INTO decisions (item_id, decision) SELECT id, 'pending' FROM items");
  }

  // The record an ingest of candidate `index` prepares, its paths as long as a real data directory's.
  PreparedIngest ingest_of(int index) const {
    const std::string n = std::to_string(index);
    const std::string operation = "01a2c45a-0000-7000-8000-" + std::string(12 - n.size(), '0') + n;
    const std::string hash = "v2-" + std::string(60, 'a') + std::string(4 - n.size(), '0') + n;
    PreparedIngest ingest;
    ingest.operation_id = operation;
    ingest.center = CenterSnapshot{
        .id = "center-" + n, .name = "Skill " + n, .artifact_hash = hash, .origin_item_id = "item-" + n};
    ingest.origin_item_id = "item-" + n;
    ingest.artifact = state::library::StagedArtifact{.operation_id = operation,
                                                     .artifact_hash = hash,
                                                     .staged_path = root / "content/.staging" / operation,
                                                     .final_path = root / "content/sha256" / hash};
    ingest.git_executable = std::filesystem::path("/usr/bin/git");
    ingest.previous_version_ref = std::nullopt;
    ingest.version = state::library::PreparedIngestVersion{.id = "version-" + n,
                                                           .center_id = "center-" + n,
                                                           .artifact_hash = hash,
                                                           .git_revision = std::string(40, 'b'),
                                                           .reason = "baseline",
                                                           .created_at = 1700000000};
    return ingest;
  }

  std::vector<PreparedIngest> ingests() const {
    std::vector<PreparedIngest> all;
    for (int index = 0; index < skills; ++index) all.push_back(ingest_of(index));
    return all;
  }

  // Takes every candidate in as one batch, as `discover decide` does.
  std::vector<CenterSnapshot> take_in(const state::ManagedStorage& storage) const {
    LibraryRepositoryStore repository{storage};
    std::vector<std::string> ids;
    for (const auto& prepared : repository.prepare_batch(ingests())) EXPECT_TRUE(prepared.has_value());
    for (const auto& ingest : ingests()) ids.push_back(ingest.operation_id);
    std::vector<CenterSnapshot> centers;
    for (auto& committed : repository.commit_batch(ids)) {
      EXPECT_TRUE(committed.has_value()) << committed.error().message();
      if (committed) centers.push_back(std::move(*committed));
    }
    return centers;
  }

  static std::string single(const state::ManagedStorage& storage, const std::string& sql) {
    const auto rows = query(storage, sql);
    return rows.empty() ? "<none>" : rows.front().front();
  }

  static std::int64_t number(const state::ManagedStorage& storage, const std::string& sql) {
    return std::stoll(single(storage, sql));
  }

  static std::int64_t journal_pages(const state::ManagedStorage& storage) {
    return number(storage, "SELECT count(*) FROM dbstat WHERE name = 'mutations'");
  }
};

TEST_F(SettledJournalTest, ACommittedIngestKeepsTheSkillItCommittedInFullPages) {
  auto storage = open_storage();
  add_candidates(storage);
  const auto centers = take_in(storage);
  ASSERT_EQ(centers.size(), static_cast<std::size_t>(skills));

  const auto ingest = ingest_of(7);
  EXPECT_EQ(single(storage, "SELECT state || ' ' || payload FROM mutations WHERE id = '" + ingest.operation_id + "'"),
            "committed " + state::library::write_settled_ingest(ingest.center).value());
  // A repeated commit still answers the skill, and writes nothing.
  LibraryRepositoryStore repository{storage};
  const auto journal = query(storage, "SELECT rowid, * FROM mutations ORDER BY rowid");
  EXPECT_EQ(repository.commit(ingest.operation_id).value(), centers[7]);
  EXPECT_EQ(query(storage, "SELECT rowid, * FROM mutations ORDER BY rowid"), journal);
  EXPECT_EQ(number(storage, "SELECT count(*) FROM content_versions"), skills);

  // The rows shrank as they settled, and their pages with them: most of each page holds rows.
  EXPECT_LT(number(storage, "SELECT sum(unused) * 2 FROM dbstat WHERE name = 'mutations' AND pagetype = 'leaf'"),
            number(storage, "SELECT sum(pgsize) FROM dbstat WHERE name = 'mutations' AND pagetype = 'leaf'"));
}

TEST_F(SettledJournalTest, CommittedIngestsWrittenBeforeAreSettledByTheNextCheckedOpening) {
  std::vector<CenterSnapshot> centers;
  std::int64_t pages_before = 0;
  std::int64_t journal_before = 0;
  {
    auto storage = open_storage();
    add_candidates(storage);
    centers = take_in(storage);
    // As the programs left them before: every committed row with its whole prepared record.
    for (const auto& ingest : ingests())
      execute(storage, "UPDATE mutations SET payload = '" + state::library::write_prepared_ingest(ingest).value() +
                           "' WHERE id = '" + ingest.operation_id + "'");
    // Rows no reader can take the skill of, and an open ingest, stay as they are.
    insert_journal_row(storage, "unreadable", "ingest", "committed", "{\"artifact\":{}}");
    insert_journal_row(storage, "open", "ingest", "prepared",
                       state::library::write_prepared_ingest(ingest_of(skills)).value());
    execute(storage, "PRAGMA wal_checkpoint(TRUNCATE)");
    pages_before = number(storage, "PRAGMA page_count");
    journal_before = journal_pages(storage);
  }
  // The record of the check a program made before this one does not stand for it.
  std::filesystem::remove(record());
  const std::uintmax_t bytes_before = std::filesystem::file_size(database());
  {
    auto storage = open_storage();
    for (int index : {0, 150, skills - 1})
      EXPECT_EQ(single(storage, "SELECT payload FROM mutations WHERE id = '" + ingest_of(index).operation_id + "'"),
                state::library::write_settled_ingest(ingest_of(index).center).value());
    EXPECT_EQ(number(storage, "SELECT count(*) FROM mutations WHERE json_type(payload, '$.artifact') IS NOT NULL"), 2);
    EXPECT_EQ(single(storage, "SELECT payload FROM mutations WHERE id = 'unreadable'"), "{\"artifact\":{}}");
    EXPECT_EQ(single(storage, "SELECT payload FROM mutations WHERE id = 'open'"),
              state::library::write_prepared_ingest(ingest_of(skills)).value());

    // Every query answers as before: the skills, their versions, the repeated commit.
    LibraryRepositoryStore repository{storage};
    EXPECT_EQ(repository.commit(ingest_of(42).operation_id).value(), centers[42]);
    EXPECT_EQ(number(storage, "SELECT count(*) FROM centers"), skills);
    EXPECT_EQ(repository.pending().value(), std::vector<PreparedIngest>{ingest_of(skills)});

    // The room the records took went back: the journal takes a fraction of its pages, the file
    // at least as many pages fewer, with no free page left in it.
    const std::int64_t journal_after = journal_pages(storage);
    EXPECT_LT(journal_after * 2, journal_before);
    EXPECT_LE(number(storage, "PRAGMA page_count"), pages_before - (journal_before - journal_after));
    EXPECT_EQ(number(storage, "PRAGMA freelist_count"), 0);
    EXPECT_EQ(single(storage, "PRAGMA integrity_check"), "ok");
  }
  EXPECT_LT(std::filesystem::file_size(database()), bytes_before);
  // The opening checked files it then changed: the next one checks again, once, and remembers it.
  EXPECT_FALSE(std::filesystem::exists(record()));
  { auto storage = open_storage(); }
  EXPECT_TRUE(std::filesystem::exists(record()));
}

}  // namespace
}  // namespace orvane::persistence::testing
