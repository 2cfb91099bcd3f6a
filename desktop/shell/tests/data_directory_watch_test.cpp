// The data directory watch over a real SQLite database in write-ahead-log mode, written by a
// connection of its own as the command-line program writes it.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/desktop/data_directory_watch.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::desktop {
namespace {

constexpr DataDirectoryWatchTimes short_times{std::chrono::milliseconds(20), std::chrono::milliseconds(200)};

// Runs the main context until `reports` grows past `seen`, calling `poke` now and then meanwhile;
// false when a minute passed without a report.
bool await_report(const int& reports, int seen, const std::function<void()>& poke = {}) {
  struct Flags {
    bool gave_up = false;
    const std::function<void()>* poke;
  } flags{false, &poke};
  const guint guard = g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
    static_cast<Flags*>(data)->gave_up = true;
    return G_SOURCE_REMOVE;
  }, &flags);
  const guint poker = g_timeout_add(100, [](gpointer data) -> gboolean {
    if (*static_cast<Flags*>(data)->poke) (*static_cast<Flags*>(data)->poke)();
    return G_SOURCE_CONTINUE;
  }, &flags);
  while (reports == seen && !flags.gave_up) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(poker);
  if (!flags.gave_up) g_source_remove(guard);
  return reports > seen;
}

void commit(const std::filesystem::path& folder, std::string_view sql) {
  auto connection = sqlite::Connection::open(folder / "state.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->execute("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(connection->execute(sql));
}

// Makes the skills table and opens a reader that holds the database open, as the desktop's
// runtime does, so the log stays in place.
void open_reader(const std::filesystem::path& folder, std::optional<sqlite::Connection>& reader) {
  commit(folder, "CREATE TABLE skills (name TEXT)");
  auto opened = sqlite::Connection::open(folder / "state.sqlite3", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->execute("SELECT count(*) FROM skills"));
  reader.emplace(std::move(*opened));
}

TEST(DataDirectoryWatchTest, ReportsEachCommitOfAnotherConnection) {
  const base::TemporaryDirectory folder = base::testing::temporary_directory("data-watch-");
  std::optional<sqlite::Connection> reader;
  ASSERT_NO_FATAL_FAILURE(open_reader(folder.path(), reader));

  int reports = 0;
  auto watch = DataDirectoryWatch::start(folder.path(), [&](auto) { ++reports; }, short_times);
  ASSERT_TRUE(watch) << watch.error();
  commit(folder.path(), "INSERT INTO skills VALUES ('greeting')");
  ASSERT_TRUE(await_report(reports, 0));
  const int after_first = reports;
  commit(folder.path(), "INSERT INTO skills VALUES ('farewell')");
  EXPECT_TRUE(await_report(reports, after_first));
}

// The desktop tells its own changes from another program's by the database files: reading leaves
// them as they stood, any commit changes them.
TEST(DataDirectoryWatchTest, TheDatabaseFilesStandStillWhileReadAndChangeWithACommit) {
  const base::TemporaryDirectory folder = base::testing::temporary_directory("data-watch-");
  std::optional<sqlite::Connection> reader;
  ASSERT_NO_FATAL_FAILURE(open_reader(folder.path(), reader));
  const auto before = DataDirectoryWatch::database_files(folder.path());
  EXPECT_TRUE(before.database.present);
  ASSERT_TRUE(reader->execute("SELECT count(*) FROM skills"));
  EXPECT_EQ(DataDirectoryWatch::database_files(folder.path()), before);
  commit(folder.path(), "INSERT INTO skills VALUES ('greeting')");
  EXPECT_NE(DataDirectoryWatch::database_files(folder.path()), before);
}

TEST(DataDirectoryWatchTest, ADataDirectoryMadeLaterIsWatchedOnceItExists) {
  const base::TemporaryDirectory root = base::testing::temporary_directory("data-watch-");
  const auto folder = root.path() / "data";
  int reports = 0;
  auto watch = DataDirectoryWatch::start(folder, [&](auto) { ++reports; }, short_times);
  ASSERT_TRUE(watch) << watch.error();
  std::filesystem::create_directory(folder);
  commit(folder, "CREATE TABLE skills (name TEXT)");
  // The folder is noticed a moment after it appears; commits go on until one is seen.
  EXPECT_TRUE(await_report(reports, 0, [&] { commit(folder, "INSERT INTO skills VALUES ('greeting')"); }));
}

}  // namespace
}  // namespace orvane::desktop
