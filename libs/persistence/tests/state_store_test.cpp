/*
 * Exercises the state database through real files: what an opening creates, accepts or refuses,
 * how units of work commit or roll back, and what closing does with the write-ahead log. Tests
 * that expect success take a storage from open_storage(), while tests of a refusal call
 * ManagedStorage::open_with_process, whose result carries the error. Inner scopes matter
 * throughout, because a storage or raw connection has to be closed before the next opening or the
 * check of the files on disk. Raw sqlite::Connection objects stand in for damage or for another
 * program, and ChildProcess is used where a separate process must hold a lock or end.
 */
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "orvane/persistence/state/journal.hpp"
#include "state/database/database_checks.hpp"
#include "state/database/schema.hpp"
#include "state/database/schema_sql.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

using testing::ChildProcess;
using testing::execute;
using testing::query;
using testing::read_file;

// Gives each test the paths and openers built on `root`. Tests that loop over cases share one
// `root` across their rounds, so they remove it at the start of a round; otherwise a database from
// the round before would decide the result.
class StateStoreTest : public testing::StorageTest {
protected:
  std::filesystem::path database() const { return root / "state.sqlite3"; }

  // Opens a valid database, lets `damage` change it through a connection of its own, then
  // returns what opening it again answers.
  std::expected<state::ManagedStorage, state::StateError> reopen_after(std::string_view damage) {
    { (void)open_storage(); }
    {
      // This connection goes round the store, so none of the store's own checks see the change. It
      // closes at the end of the scope, which leaves the later opening to judge the damaged file
      // alone, without a second connection on it.
      auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
      EXPECT_TRUE(raw.has_value());
      auto done = raw->execute(damage);
      EXPECT_TRUE(done.has_value()) << (done ? "" : std::string(done.error().message()));
    }
    // The result is handed back unopened, so a caller can look at either the storage or the error.
    return state::ManagedStorage::open_with_process(root, nullptr);
  }
};

// Copies the views into strings so that the result compares directly with names read by a query.
// The order is by bytes, as with SQLite's default collation, so it agrees with the ORDER BY in
// master_names.
std::vector<std::string> sorted(std::vector<std::string_view> names) {
  std::vector<std::string> result(names.begin(), names.end());
  std::ranges::sort(result);
  return result;
}

// Leaves out SQLite's internal objects, such as the sqlite_autoindex_ entries it makes for primary
// keys and unique columns; those are not in the schema's own lists. `type` is pasted into the SQL,
// so it must be a plain word like "table" or "index".
std::vector<std::string> master_names(const state::ManagedStorage& storage, std::string_view type) {
  std::vector<std::string> names;
  for (auto& row : query(storage, "SELECT name FROM sqlite_master WHERE type = '" + std::string(type) +
                                      "' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
    names.push_back(row.front());
  return names;
}

TEST_F(StateStoreTest, FreshRootGetsVersionOneWithExactlyTheSchema) {
  auto storage = open_storage();
  EXPECT_TRUE(std::filesystem::is_regular_file(database()));
  EXPECT_EQ(query(storage, "PRAGMA user_version"), (std::vector<std::vector<std::string>>{{"1"}}));
  // The literal count stands beside the comparison with table_names() because that list could
  // change together with the schema. Adding or dropping a table therefore has to be acknowledged
  // here too.
  EXPECT_EQ(master_names(storage, "table").size(), 31u);
  EXPECT_EQ(master_names(storage, "table"), sorted(state::schema::table_names()));
  EXPECT_EQ(master_names(storage, "index"), sorted(state::schema::index_names()));
  // A new database already holds the one preferences row, at revision 0 with no overrides, so it
  // can be read before anything was saved.
  EXPECT_EQ(query(storage, "SELECT id, revision, overrides_json FROM desktop_preferences"),
            (std::vector<std::vector<std::string>>{{"1", "0", "{}"}}));
  // The log mode is stored in the file, but foreign key enforcement is a setting of each
  // connection and off by default in SQLite. Both are therefore asked of the store's own
  // connection.
  EXPECT_EQ(query(storage, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_EQ(query(storage, "PRAGMA foreign_keys"), (std::vector<std::vector<std::string>>{{"1"}}));
  // Only the root is made on opening.
  EXPECT_FALSE(std::filesystem::exists(root / "content"));
  EXPECT_FALSE(std::filesystem::exists(root / "mutation.lock"));
}

// A folder holding files of the user's and nothing of a library is not taken over; one holding
// only what an earlier opening made is a data directory still.
TEST_F(StateStoreTest, AFolderOfTheUsersIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    bool refused;
  };
  // Each file gets the same contents, so the answer rests on the name alone. The refused names
  // include a hidden file: a folder that merely looks empty in a listing is still the user's.
  for (const auto& one : {Case{"notes.txt", true}, Case{".hidden", true}, Case{"extensions", false},
                          Case{"mutation.lock", false}, Case{"refresh.local-directory.state", false},
                          Case{"state.sqlite3-wal", false}}) {
    SCOPED_TRACE(one.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::ofstream(root / one.name) << "mine\n";
    // Set explicitly so the umask plays no part. The comparison after a refusal would then show an
    // opening that changed the folder's mode before it had decided to accept it.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    if (!one.refused) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a storage.
      EXPECT_TRUE(opened.has_value()) << opened.error().message();
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), "data_directory_unrecognized");
    EXPECT_EQ(opened.error().location(), root.string());
    // The default-constructed iterator marks the end, so this counts directory entries. One entry
    // means the refused opening left no database, log or lock file beside the user's file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
    EXPECT_EQ(read_file(root / one.name), "mine\n");
    EXPECT_EQ(std::filesystem::status(root).permissions(), std::filesystem::perms(0755));
  }
}

TEST_F(StateStoreTest, ReopeningAnExistingDatabaseKeepsItsRows) {
  {
    // Closed before the second opening, so the row has to come back from disk.
    auto storage = open_storage();
    execute(storage, "INSERT INTO account_agents(agent_id) VALUES('codex')");
  }
  auto storage = open_storage();
  EXPECT_EQ(query(storage, "SELECT agent_id FROM account_agents"), (std::vector<std::vector<std::string>>{{"codex"}}));
}

// The journal's open rows, and the plan that finds them.
std::vector<std::string> open_row_ids(const state::ManagedStorage& storage) {
  auto held = storage.state_store().persistence_connection();
  EXPECT_TRUE(held.has_value());
  auto rows = state::journal::unfinished_rows(held->connection());
  EXPECT_TRUE(rows.has_value());
  std::vector<std::string> ids;
  // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used in one that returns a
  // value. The empty fallback lets a failed read be reported as a failed expectation without
  // touching a value that is not there.
  for (const auto& row : rows.value_or(std::vector<state::JournalRow>{})) ids.push_back(row.id);
  return ids;
}

// A database made before the index of the journal's open rows gets it from the next opening, its
// rows kept; the open rows are then read from it, and an application's row still completes by
// writing its state in place.
TEST_F(StateStoreTest, ADatabaseWithoutALaterIndexGetsItWhenOpened) {
  {
    auto storage = open_storage();
    // Settled rows that must stay out of the result: an ingest is finished once it is committed.
    for (int n = 0; n < 50; ++n)
      testing::insert_journal_row(storage, "settled-" + std::to_string(n), "ingest", "committed");
    // The other kinds stay open at "committed" until they are "completed". So of these four rows
    // the first three are open: an ingest still prepared, and a removal and an application that
    // are committed but not completed.
    testing::insert_journal_row(storage, "open-ingest", "ingest", "prepared");
    testing::insert_journal_row(storage, "open-removal", "remove_managed", "committed");
    testing::insert_journal_row(storage, "applications", "set_skill_applications", "committed");
    testing::insert_journal_row(storage, "done-applications", "set_skill_applications", "completed");
    execute(storage, "DROP INDEX mutations_open");
  }
  // The record of an earlier check goes too, so that whether it exists further down tells only
  // about the openings that follow.
  std::filesystem::remove(database().string() + "-checked");
  // In order of id, not of insertion: "applications" was inserted third but comes first. The
  // vectors are compared element by element, so the order counts.
  const std::vector<std::string> open = {"applications", "open-ingest", "open-removal"};
  {
    auto storage = open_storage();
    EXPECT_EQ(master_names(storage, "index"), sorted(state::schema::index_names()));
    EXPECT_EQ(open_row_ids(storage), open);
    // SQLite uses a partial index only if the query's WHERE clause implies the index's own
    // condition. That is why the shared journal_open_condition is spliced in word for word ahead
    // of the narrower test on kind and state.
    const auto plan = query(storage, "EXPLAIN QUERY PLAN SELECT id FROM mutations WHERE " +
                                         std::string(state::schema::sql::journal_open_condition) +
                                         " AND ((kind = 'ingest' AND state = 'prepared') OR state = 'committed')");
    // The last column of a plan row is its readable detail, where SQLite names the index it chose.
    // A full scan of the table would name none.
    EXPECT_NE(plan.at(0).back().find("INDEX mutations_open"), std::string::npos) << plan.at(0).back();

    // The in-place write addresses its row by rowid, not by the text id, so the rowid is looked up
    // first. query() returns text, hence the conversion to a number below.
    const auto rowid = query(storage, "SELECT rowid FROM mutations WHERE id = 'applications'").at(0).at(0);
    auto held = storage.state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    // Writing in place cannot change the length of a value. It works here because "committed" and
    // "completed" are both nine bytes long, and the write starts at offset 0.
    auto written = held->connection().overwrite_bytes("mutations", "state", std::stoll(rowid), 9, 0, "completed");
    ASSERT_TRUE(written.has_value()) << written.error().message();
    // Two answers are checked: the outer one says that the call did not fail, the inner one that
    // the bytes were written.
    EXPECT_TRUE(*written);
  }
  // The check of that opening read the files before the index was written: it is not remembered.
  const std::filesystem::path record = database().string() + "-checked";
  EXPECT_FALSE(std::filesystem::exists(record));
  {
    auto storage = open_storage();
    // "applications" has left the open rows, so the in-place write of its state is seen by the
    // journal's query after a reopening.
    EXPECT_EQ(open_row_ids(storage), (std::vector<std::string>{"open-ingest", "open-removal"}));
    // integrity_check compares index entries with table rows, so it would report an index that the
    // in-place write had left out of step.
    EXPECT_EQ(query(storage, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  }
  // This opening found the index present and had none to add, so its check still describes the
  // files and is recorded.
  EXPECT_TRUE(std::filesystem::exists(record));
}

// A storage asked to leave its log keeps the frames in the log when it closes, whether it wrote
// them or only read those another left, and the files stay as the record of their check names
// them; one not asked folds the log into the file.
TEST_F(StateStoreTest, OnlyAStorageAskedToLeavesTheLogUnfolded) {
  struct Case {
    std::string name;
    bool leave;
    bool write;
    bool log_kept;
  };
  const Case cases[] = {
      {"writer asked to leave it", true, true, true},
      {"reader asked to leave it", true, false, true},
      {"writer not asked", false, true, false},
      {"reader not asked", false, false, false},
  };
  const std::filesystem::path log = root.string() + "/state.sqlite3-wal";
  // After a fold the log may be gone or merely empty. Both count as holding no frames.
  const auto frames_in_log = [&] { return std::filesystem::exists(log) && std::filesystem::file_size(log) > 0; };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    { (void)open_storage(); }
    {
      // Prepares the left-over log: this storage writes a row and leaves its frames behind.
      // Without them the reader cases would have nothing to keep or fold, which is why the next
      // assertion stops the test if the log is empty.
      auto storage = open_storage({.leave_written_log = true});
      execute(storage, "INSERT INTO account_agents(agent_id) VALUES('codex')");
    }
    ASSERT_TRUE(frames_in_log());
    {
      // The storage under test. A reader that was not asked to leave the log still folds the
      // frames it found, though it wrote none of them itself.
      auto storage = open_storage({.leave_written_log = scenario.leave});
      if (scenario.write) execute(storage, "INSERT INTO account_agents(agent_id) VALUES('claude')");
    }
    EXPECT_EQ(frames_in_log(), scenario.log_kept);
    if (scenario.log_kept) {
      // Read after the close, so the remembered check is held against the files in their final
      // state, log included.
      const auto files = state::database_checks::database_files(database());
      ASSERT_TRUE(files.has_value());
      EXPECT_TRUE(state::database_checks::check_remembered(database(), *files).has_value());
    }
    // The rows are the same whether they sit in the log or in the main file: "codex" from the
    // preparation, plus "claude" where the case wrote.
    EXPECT_EQ(query(open_storage(), "SELECT COUNT(*) FROM account_agents").front().front(),
              scenario.write ? "2" : "1");
  }
}

// A process that ends right after its storage leaves a connection that wrote nothing to the exit:
// the log it opened stays, empty, and the next opening reads and writes as after any other end.
// One that wrote, or that found frames another process left in the log, closes as before, folding
// the log, unless it leaves logs as it finds them: the frames then stay too.
TEST_F(StateStoreTest, AnUnwrittenConnectionIsLeftToTheProcessExit) {
  struct Case {
    std::string name;
    std::string work;
    bool frames_before;
    bool log_left;
    std::string agents;
    // Comes last with a default, so only the case that leaves logs has to name it.
    bool leave = false;
  };
  const Case cases[] = {
      {"reader", "read", false, true, "1"},
      {"writer", "write", false, false, "2"},
      {"reader of a left log", "read", true, false, "1"},
      {"reader of a left log that leaves logs", "read", true, true, "1", true},
  };
  const std::filesystem::path log = root.string() + "/state.sqlite3-wal";
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    {
      // One flag serves as both setup and expectation: leaving the log puts frames there for the
      // child to find, and folding it gives the child a database without any.
      auto storage = open_storage({.leave_written_log = scenario.frames_before});
      execute(storage, "INSERT INTO account_agents(agent_id) VALUES('codex')");
    }
    ASSERT_EQ(std::filesystem::exists(log) && std::filesystem::file_size(log) > 0, scenario.frames_before);
    // A real process is needed, because what happens to the connection at process exit cannot be
    // seen from inside a test that goes on running. The last argument tells it whether to leave
    // logs as it finds them.
    ChildProcess child({"end-after", root.string(), scenario.work, scenario.leave ? "leave" : "fold"});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    // Tells an ordinary exit with status 0 from an end by a signal, so a crash of the child cannot
    // pass for a log left on purpose.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::filesystem::exists(log), scenario.log_left);
    if (scenario.log_left) {
      // A log that stays is empty or full depending on what was there before. For "reader" it
      // exists with size 0; for the reader that leaves logs it still holds the earlier frames.
      EXPECT_EQ(std::filesystem::file_size(log) > 0, scenario.frames_before);
    }
    {
      // An ordinary opening has to cope with each of these endings. It reads the expected rows,
      // writes one more, and on closing folds and removes the log, which the last expectation of
      // the round confirms.
      auto storage = open_storage();
      EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM account_agents").front().front(), scenario.agents);
      execute(storage, "INSERT INTO account_agents(agent_id) VALUES('opencode')");
      EXPECT_TRUE(storage.state_store().check_integrity().has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(log));
  }
}

// A first opening on a full disk writes the database's first page (its log mode) and then fails
// to commit the schema: the file holds nothing, and the next opening makes the library in it
// instead of refusing it as a schema of version 0.
TEST_F(StateStoreTest, ADatabaseWhoseCreationStoppedIsMadeByTheNextOpening) {
  // SQLite creates a database file but not the folder it lies in.
  std::filesystem::create_directories(root);
  {
    auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw.has_value());
    // Switching to the write-ahead log is stored in the file's header, so this writes the first
    // page without creating a table.
    ASSERT_TRUE(raw->execute("PRAGMA journal_mode = WAL").has_value());
  }
  // Separates this state from a zero-length file, which the next test expects to be refused. Here
  // the file has a valid first page but no schema.
  ASSERT_GT(std::filesystem::file_size(database()), 0u);
  auto storage = open_storage();
  // COUNT(*) returns one row whatever the table holds, so this shows that the table exists, and
  // with it that the schema was made.
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM account_agents").size(), 1u);
  EXPECT_TRUE(storage.state_store().check_integrity().has_value());
}

TEST_F(StateStoreTest, OtherSchemaVersionsAreRefusedAndLeftUntouched) {
  struct Case {
    std::string name;
    std::string setup;  // empty: a zero-length file
    std::int64_t version;
  };
  // A zero-length file reads as version 0, SQLite's default for user_version. The other file has a
  // table and row of its own and claims version 2.
  for (const Case& scenario : {Case{"empty file", "", 0}, Case{"version 2", "PRAGMA user_version = 2;", 2}}) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (scenario.setup.empty()) {
      std::ofstream(database()).flush();
    } else {
      auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(raw.has_value());
      ASSERT_TRUE(raw->execute("CREATE TABLE other(x); INSERT INTO other VALUES(1);" + scenario.setup));
    }
    // Taken after the raw connection has closed. Comparing all bytes would reveal even a change of
    // log mode, which touches only the header and leaves the rows alone.
    const std::string before = read_file(database());
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), state::StateError::Kind::UnsupportedSchema);
    EXPECT_EQ(opened.error().message(), "unsupported state schema version " + std::to_string(scenario.version));
    EXPECT_EQ(opened.error().code(), "unsupported_state");
    EXPECT_EQ(read_file(database()), before);
    EXPECT_FALSE(std::filesystem::exists(root / "state.sqlite3-wal"));
  }
}

TEST_F(StateStoreTest, DamagedSchemasAreRefusedAsUnreadable) {
  struct Case {
    std::string name;
    std::string damage;
  };
  // These databases keep the supported version number, so only a look at the contents can refuse
  // them. The last two are subtle: a row whose stored name key does not match its name, and a
  // table with the right columns whose primary key lists them in the other order.
  const Case cases[] = {
      {"dropped partial index", "DROP INDEX centers_skill_normalized_name"},
      {"missing table", "DROP TABLE sync_generations"},
      {"missing later column of sources",
       "ALTER TABLE sources DROP COLUMN portable_configuration_json"},
      {"stored name key of another name",
       "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c1', 'skill', 'Alpha', 'beta', 'h')"},
      {"origins keyed the other way round",
       "DROP TABLE origins; CREATE TABLE origins(center_id TEXT NOT NULL, item_id TEXT NOT NULL, "
       "PRIMARY KEY (item_id, center_id))"},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    auto opened = reopen_after(scenario.damage);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Unreadable);
    // The two prefixes are nested: a database failure found while inspecting the file is wrapped
    // as unreadable with its own text kept. PersistenceErrorTest checks the same wrapping through
    // inspect_error.
    EXPECT_TRUE(opened.error().message().starts_with("state database is not readable: state database failed: "))
        << opened.error().message();
    EXPECT_EQ(opened.error().code(), "state_failed");
  }
}

// Work that must leave a refused data directory untouched starts at `checked`: once for a directory
// the opening accepts (new or existing), never for one it refuses.
TEST_F(StateStoreTest, OnlyAnAcceptedDirectoryIsAnnouncedAsChecked) {
  struct Case {
    std::string name;
    std::string damage;  // empty: no change; "-": no database at all
    bool accepted;
  };
  const Case cases[] = {
      {"new database", "-", true},
      {"existing database", "", true},
      {"other schema version", "PRAGMA user_version = 2", false},
      {"damaged schema", "DROP TABLE sync_generations", false},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    // For "-" the folder is not even created, so the opening starts from nothing. The other cases
    // start from a complete database, and the raw connection closes at the end of this block,
    // before the opening under test.
    if (scenario.damage != "-") {
      (void)open_storage();
      auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(raw.has_value());
      if (!scenario.damage.empty()) {
        ASSERT_TRUE(raw->execute(scenario.damage));
      }
    }
    int announced = 0;
    state::StorageOptions options;
    // The callback counts its calls instead of setting a flag, so being announced twice would fail
    // as well. It refers to `announced`, which is declared first and so outlives the options.
    options.checked = [&] { ++announced; };
    auto opened = state::ManagedStorage::open_with_process(root, nullptr, options);
    EXPECT_EQ(opened.has_value(), scenario.accepted);
    EXPECT_EQ(announced, scenario.accepted ? 1 : 0);
  }
}

TEST_F(StateStoreTest, ExtraTablesColumnsAndMatchingKeysPassTheCheck) {
  // The name has surrounding spaces, a full-width S and a capital K, and its key is still "skill".
  // The check must therefore normalize a name before comparing it with the stored key, and it must
  // tolerate tables and columns it does not know.
  auto opened = reopen_after(
      "CREATE TABLE later_feature(x); ALTER TABLE items ADD COLUMN later_column TEXT;"
      "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c1', 'skill', ' ＳKill ', 'skill', 'h')");
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
}

TEST_F(StateStoreTest, ADatabaseLockedByAnotherProcessIsBusy) {
  { (void)open_storage(); }
  const auto ready = home.path() / "ready";
  ChildProcess child({"hold-database", root.string(), ready.string()});
  ASSERT_TRUE(child.started());
  // Without waiting for the child's signal, the opening below could run before the lock is held
  // and succeed.
  ASSERT_TRUE(testing::wait_for_file(ready));
  // Short waits: the answer is the same after any wait, and the test need not sit out the programs' 5 s.
  auto opened = state::ManagedStorage::open_with_process(
      root, nullptr, {.lock_wait_limit = std::chrono::milliseconds(100), .busy_timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Busy);
  EXPECT_EQ(opened.error().message(), "another process is changing managed state");
  EXPECT_TRUE(opened.error().retryable());
}

TEST_F(StateStoreTest, ForeignKeysCascadeAndRestrictAsDeclared) {
  auto storage = open_storage();
  // Parents come before the rows that refer to them, since foreign keys are enforced on this
  // connection.
  execute(storage,
          "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json, metadata_json,"
          " status, present) VALUES('s1', 'local-directory', 'k', 'n', 'l', 'r', '{}', '{}', 'ready', 1);"
          "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present)"
          " VALUES('i1', 's1', 'skill', 'Alpha', 'alpha', 'h', '{}', 1);"
          "INSERT INTO decisions(item_id, decision) VALUES('i1', 'pending');"
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c1', 'skill', 'Alpha', 'alpha', 'h');"
          "INSERT INTO origins(center_id, item_id) VALUES('c1', 'i1');"
          "INSERT INTO source_description_inputs(source_id, input_text, source_revision) VALUES('s1', 't', 'r');"
          "INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) VALUES('o1', 'c1', 'codex', '{}');");
  // Removing the source takes its items and description input with it, and removing the item in
  // turn takes its decision and origin. The center is not owned by the source and stays.
  execute(storage, "DELETE FROM sources WHERE id = 's1'");
  for (std::string table : {"items", "decisions", "origins", "source_description_inputs"})
    EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM " + table).front().front(), "0") << table;
  // created_at was not given in the INSERT, so a value here has to come from the schema.
  EXPECT_NE(query(storage, "SELECT created_at FROM agent_original_contents").front().front(), "NULL");

  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  // With the origin already gone through the cascade, the agent's original content is the one row
  // inserted here that still names the center, and it must block the deletion.
  auto refused = held->connection().execute("DELETE FROM centers WHERE id = 'c1'");
  ASSERT_FALSE(refused.has_value());
  // primary_code() is compared so that the extended code does not matter:
  // SQLITE_CONSTRAINT_FOREIGNKEY, for example, is 787, whose low byte is 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(refused.error().primary_code(), SQLITE_CONSTRAINT);
  // The table accepts no second row: preferences are one record with the id 1, made with the
  // schema.
  auto second_row = held->connection().execute("INSERT INTO desktop_preferences VALUES(2, 0, '{}')");
  EXPECT_FALSE(second_row.has_value());
}

TEST_F(StateStoreTest, FailedWorkLeavesTheDatabaseAsItWasAndReturnsItsOwnError) {
  auto storage = open_storage();
  // managed_uow takes the error type of the work, here a plain string, and passes it through
  // unchanged. The lambdas spell out their return type because a value and std::unexpected have no
  // common type to deduce.
  auto result = storage.state_store().managed_uow([](sqlite::Connection& connection) -> std::expected<int, std::string> {
    if (!connection.execute("INSERT INTO account_agents(agent_id) VALUES('codex')")) return std::unexpected("insert");
    return std::unexpected("work refused");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "work refused");
  // The insert itself succeeded, so a count of 0 means that the returned error rolled it back. In
  // the second half the same insert stays, because that work returns a value.
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM account_agents").front().front(), "0");

  auto typed = storage.state_store().typed_uow([](sqlite::Connection& connection) -> std::expected<int, state::StateError> {
    if (!connection.execute("INSERT INTO account_agents(agent_id) VALUES('codex')")) return std::unexpected(state::StateError::busy());
    return 7;
  });
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(*typed, 7);
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM account_agents").front().front(), "1");
}

// The mark another program's commits move: the store's own commits and reads leave it, another
// connection's commit moves it, and a read of that connection's moves it no further.
TEST_F(StateStoreTest, TheOthersCommitsMarkMovesOnlyWithAnotherConnectionsCommit) {
  auto storage = open_storage();
  const auto& store = storage.state_store();
  auto mark = [&] {
    auto read = store.others_commits_mark();
    EXPECT_TRUE(read.has_value());
    // The fallback lets the test go on after a failed read, which EXPECT_TRUE has already
    // reported.
    return read.value_or(-1);
  };
  const auto first = mark();
  ASSERT_TRUE(store.typed_uow([](sqlite::Connection& connection) -> std::expected<int, state::StateError> {
    if (!connection.execute("INSERT INTO account_agents(agent_id) VALUES('codex')")) return std::unexpected(state::StateError::busy());
    return 1;
  }));
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM account_agents").front().front(), "1");
  EXPECT_EQ(mark(), first) << "the store's own commit and read";

  // A second connection in the same process counts as another program's: what matters is the
  // connection, not the process.
  auto other = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->execute("SELECT COUNT(*) FROM account_agents"));
  EXPECT_EQ(mark(), first) << "another connection's read";
  ASSERT_TRUE(other->execute("INSERT INTO account_agents(agent_id) VALUES('claude-code')"));
  const auto moved = mark();
  // Marks are compared only for being equal or different. How far one moves is not part of what
  // the store promises here.
  EXPECT_NE(moved, first) << "another connection's commit";
  EXPECT_EQ(mark(), moved);
}

// A unit of work whose commit is not waited for runs at the level NORMAL when the connection
// waited for more, commits its rows, and leaves the connection's own level, also after a
// failure; a connection that waits less keeps its level.
TEST_F(StateStoreTest, AnUnflushedUnitOfWorkLeavesTheConnectionsLevel) {
  auto storage = open_storage();
  struct Case {
    const char* level;
    std::string inside;
  };
  // The level inside is the lower of the connection's own and NORMAL, which is 1: EXTRA (3) and
  // FULL (2) drop to 1, NORMAL stays, and OFF (0) is not raised.
  for (const auto& [level, inside] : {Case{"3", "1"}, Case{"2", "1"}, Case{"1", "1"}, Case{"0", "0"}}) {
    SCOPED_TRACE(level);
    execute(storage, std::string("PRAGMA synchronous = ") + level);
    std::string seen;
    // Reads the level from within the work, on the connection the work was given. If the read
    // fails, `seen` stays empty and cannot match any expected level.
    auto read_level = [&](sqlite::Connection& connection) {
      auto statement = connection.prepare("PRAGMA synchronous");
      if (statement && statement->step().value_or(false)) seen = statement->column_text(0);
    };
    auto done = storage.state_store().typed_uow_unflushed([&](sqlite::Connection& connection) -> std::expected<void, state::StateError> {
      read_level(connection);
      // OR REPLACE lets all four rounds write the same agent, which is why the final count is 1.
      if (!connection.execute("INSERT OR REPLACE INTO account_agents(agent_id) VALUES('codex')"))
        return std::unexpected(state::StateError::busy());
      return {};
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(seen, inside);
    // SQLite does not allow the synchronous level to change inside a transaction, so the level has
    // to be lowered before the work's transaction begins and put back after it ends, on both the
    // successful and the failing path.
    EXPECT_EQ(query(storage, "PRAGMA synchronous").front().front(), level);
    auto refused = storage.state_store().typed_uow_unflushed(
        [](sqlite::Connection&) -> std::expected<void, state::StateError> { return std::unexpected(state::StateError::busy()); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(query(storage, "PRAGMA synchronous").front().front(), level);
  }
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM account_agents").front().front(), "1");
}

TEST_F(StateStoreTest, ALogFoldDeferredWaitsForTheFirstCommitAfterItsHolders) {
  auto storage = open_storage();
  const auto file_size = [&] { return std::filesystem::file_size(database()); };
  const auto fold_pages = [&] { return query(storage, "PRAGMA wal_autocheckpoint").front().front(); };
  // Measured before the large row, as the baseline for showing when pages reach the main file.
  const std::uintmax_t before = file_size();
  // About 1,500 pages of one row: past the log's fold size in one commit.
  const std::string large_row =
      "INSERT INTO mutations(id, kind, state, payload) VALUES('large', 'ingest', 'prepared', hex(zeroblob(3000000)))";
  {
    const auto outer = storage.state_store().defer_log_fold();
    {
      const auto inner = storage.state_store().defer_log_fold();
      EXPECT_EQ(fold_pages(), "0");
    }
    // The inner holder has ended but the outer one still defers. Restoring the setting when the
    // first holder goes would let the next commit fold too early.
    EXPECT_EQ(fold_pages(), "0");
    execute(storage, large_row);
    execute(storage, "INSERT INTO account_agents(agent_id) VALUES('codex')");
    // Both commits are in the log only; the main file has not grown although the log is far past
    // 1,000 pages.
    EXPECT_EQ(file_size(), before);
  }
  EXPECT_EQ(fold_pages(), "1000");
  // Letting go of the last holder restores the threshold but folds nothing itself, so the end of a
  // deferral does not pay for the copying.
  EXPECT_EQ(file_size(), before);
  // A small commit is enough: SQLite compares the whole length of the log with the threshold after
  // a commit, and the large row is still in it.
  execute(storage, "INSERT INTO account_agents(agent_id) VALUES('claude')");
  EXPECT_GT(file_size(), before + 6000000);
  EXPECT_EQ(query(open_storage(), "SELECT length(payload) FROM mutations WHERE id = 'large'").front().front(), "6000000");
}

TEST_F(StateStoreTest, AFailedCommitLeavesNoTransactionOpen) {
  auto storage = open_storage();
  execute(storage,
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c1', 'skill', 'Alpha', 'alpha', 'h')");
  // A deferred foreign key fails only at COMMIT.
  auto result = storage.state_store().typed_uow([](sqlite::Connection& connection) -> std::expected<void, state::StateError> {
    if (!connection.execute("PRAGMA defer_foreign_keys = ON; INSERT INTO origins(center_id, item_id) VALUES('c1', 'missing')"))
      return std::unexpected(state::StateError::busy());
    return {};
  });
  // The work returned success, so this error comes from the commit and not from the work.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), state::StateError::Kind::Database);
  EXPECT_TRUE(result.error().message().starts_with("state database failed: ")) << result.error().message();
  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  // SQLite keeps the transaction open when COMMIT fails on a deferred foreign key. Unless the
  // store rolls it back, the next unit of work would find itself inside the old transaction.
  EXPECT_FALSE(held->connection().in_transaction());
}

TEST_F(StateStoreTest, AnExceptionInsideWorkPoisonsTheConnection) {
  auto storage = open_storage();
  // The exception reaches the caller unchanged, but the store no longer relies on the connection
  // afterwards.
  EXPECT_THROW((void)storage.state_store().managed_uow([](sqlite::Connection&) -> std::expected<void, std::string> {
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  // From here on the work does nothing and would succeed, so each refusal comes from the store.
  // The three entry points report the same cause in their own error types, with the texts that
  // belong to them.
  auto managed = storage.state_store().managed_uow([](sqlite::Connection&) -> std::expected<void, std::string> { return {}; });
  ASSERT_FALSE(managed.has_value());
  EXPECT_EQ(managed.error(), "library repository failed: database lock is poisoned");
  auto typed = storage.state_store().typed_uow([](sqlite::Connection&) -> std::expected<void, state::StateError> { return {}; });
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().message(), "state database is not readable: database lock is poisoned");
  auto catalog = storage.state_store().catalog_uow([](sqlite::Connection&) -> std::expected<void, state::LibraryFailure> { return {}; });
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().message(), "library repository failed: database lock is poisoned");
}

TEST_F(StateStoreTest, EmptyTextBindsAsEmptyTextNotNull) {
  auto storage = open_storage();
  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  auto statement = held->connection().prepare("SELECT ?1 IS NULL, length(?1), ?2 IS NULL");
  ASSERT_TRUE(statement.has_value());
  // A default string_view has a null data pointer, and SQLite binds NULL for a null text pointer.
  // The binding has to handle this for empty text to stay text; only the empty optional should
  // become NULL.
  statement->bind(1, std::string_view()).bind(2, std::optional<std::string>());
  // Compares the whole result with true, so both an error and a missing row fail here.
  ASSERT_EQ(statement->step(), true);
  EXPECT_EQ(statement->column_int64(0), 0);
  EXPECT_EQ(statement->column_int64(1), 0);
  EXPECT_EQ(statement->column_int64(2), 1);
}

TEST_F(StateStoreTest, ArtifactReferencesIncludeOlderVersions) {
  auto storage = open_storage();
  execute(storage,
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c1', 'skill', 'Alpha', 'alpha', 'new');"
          "INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)"
          " VALUES('v1', 'c1', 'old', 'rev1', 'ingest', 1)");
  // "old" appears only in content_versions and "new" only in centers, so both tables have to be
  // searched. Comparing the full result with a bool keeps a failed query from passing as "not
  // referenced".
  EXPECT_EQ(storage.state_store().artifact_is_referenced("old"), true);
  EXPECT_EQ(storage.state_store().artifact_is_referenced("new"), true);
  EXPECT_EQ(storage.state_store().artifact_is_referenced("other"), false);
}

TEST_F(StateStoreTest, StoragePathsAreJoinsUnderTheRoot) {
  auto storage = open_storage();
  EXPECT_EQ(storage.artifact_path("h"), root / "content" / "sha256" / "h");
  // The hash is lowercased on its way into the path, so spellings that differ only in case lead to
  // one file.
  EXPECT_EQ(storage.artifact_path("v2-ABC"), root / "content" / "sha256" / "v2-abc");
  EXPECT_EQ(storage.removal_path("x"), root / "content" / ".removals" / "x");
  EXPECT_EQ(storage.version_repository(), root / "versions.git");
  EXPECT_EQ(storage.mutation_coordinator().lock_path(), root / "mutation.lock");
}

// Needs no storage, so it runs without the fixture. The texts are compared in full because other
// tests, and callers that show them, depend on the exact wording.
TEST(PersistenceErrorTest, DisplayTextsAndCodes) {
  struct Case {
    state::StateError error;
    std::string_view text;
    std::string_view code;
  };
  // Codes are coarser than kinds: several different errors share "state_failed", so code that has
  // to tell them apart needs kind(). System errors carry both the text and the number, such as 2
  // for ENOENT and 30 for EROFS on Linux.
  const Case cases[] = {
      {state::StateError::unsupported_schema(2), "unsupported state schema version 2", "unsupported_state"},
      {state::StateError::busy(), "another process is changing managed state", "busy"},
      {state::StateError::unreadable("x"), "state database is not readable: x", "state_failed"},
      {state::StateError::database(sqlite::SqliteFailure(SQLITE_ERROR, "no such table: t")),
       "state database failed: no such table: t", "state_failed"},
      {state::StateError::filesystem(ENOENT), "state filesystem failed: No such file or directory (os error 2)",
       "state_failed"},
      {state::StateError::recovery("m"), "managed storage recovery failed: m", "state_failed"},
      {state::StateError::incomplete_mutations(3), "managed storage has 3 incomplete mutation(s)", "state_incomplete"},
      {state::StateError::damaged("/d/state.sqlite3", "database disk image is malformed"),
       "state database is damaged: /d/state.sqlite3: database disk image is malformed", "state_failed"},
      {state::StateError::missing("/d/state.sqlite3"),
       "state database is missing while library content is present: /d/state.sqlite3", "state_missing"},
      {state::StateError::read_only("/d", EROFS), "data directory is not writable: /d (Read-only file system (os error 30))",
       "data_directory_read_only"},
      {state::StateError::not_data_directory("/home/u/notes"),
       "not a data directory: /home/u/notes holds other files and no library", "data_directory_unrecognized"},
  };
  for (const auto& scenario : cases) {
    EXPECT_EQ(scenario.error.message(), scenario.text);
    EXPECT_EQ(scenario.error.code(), scenario.code);
  }
  // SQLITE_LOCKED_SHAREDCACHE is an extended code, 262, with SQLITE_LOCKED (6) in its low byte.
  // Comparing the full number with SQLITE_LOCKED would miss it, and the error would not be
  // reported as busy.
  const auto locked = state::StateError::from_sqlite(sqlite::SqliteFailure(SQLITE_LOCKED_SHAREDCACHE, "locked"));
  EXPECT_EQ(locked.kind(), state::StateError::Kind::Busy);
  EXPECT_EQ(state::inspect_error(state::StateError::database(sqlite::SqliteFailure(SQLITE_ERROR, "bad"))).message(),
            "state database is not readable: state database failed: bad");
  // The same busy state reads differently depending on the conversion: a bare word here, a
  // sentence for the catalog. Other errors reach the catalog with its prefix in front of their
  // full text.
  EXPECT_EQ(state::sqlite_message(state::StateError::busy()), "busy");
  EXPECT_EQ(state::catalog_sqlite_error(state::StateError::busy()).message(), "managed state is busy");
  EXPECT_EQ(state::catalog_sqlite_error(state::StateError::recovery("m")).message(),
            "library repository failed: managed storage recovery failed: m");
  // Converting to the library's error keeps the message, so no further prefix is added to a text
  // that already has one.
  for (const auto& failure : {state::LibraryFailure::busy(), state::LibraryFailure::repository("database lock is poisoned")})
    EXPECT_EQ(state::to_library_error(failure).message(), failure.message());
}

}  // namespace
}  // namespace orvane::persistence
