// A store's statement steps on a real database file: every step passes a SQLite failure on as
// the store's own error, through the conversion it names once, and a statement run for one row
// is ready for the next.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::sqlite {
namespace {

// A store's own error: a code of its choice beside SQLite's text.
struct StoreFailure {
  std::string code;
  std::string text;
  friend bool operator==(const StoreFailure&, const StoreFailure&) = default;
};

// Only a busy database gets its own code, and every other failure becomes "state_failed". SQLite's
// text is carried over unchanged, which is why the tests can compare whole messages.
StoreFailure store_failure(const SqliteFailure& failure) {
  return {failure.is_busy() ? "busy" : "state_failed", failure.text()};
}

// A text as the error, made into a type of the caller's.
struct Wrapped {
  // Explicit, so a plain string does not turn into this type by itself: the steps have to
  // construct it from the conversion's result.
  explicit Wrapped(std::string value) : text(std::move(value)) {}
  std::string text;
};

using Sql = Steps<&store_failure>;

class StepsTest : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so no test works on an unopened
  // connection. The tests lean on the table's two rules: name refuses NULL, while count accepts
  // it.
  void SetUp() override {
    auto opened = Connection::open(directory.path() / "steps.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value());
    connection = std::move(*opened);
    ASSERT_TRUE(Sql::execute(connection, "CREATE TABLE rows (name TEXT NOT NULL, count INTEGER)").has_value());
  }

  // Rows come back in rowid order, which here is the order of insertion. The checks are EXPECT
  // because ASSERT needs a function that returns void.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    auto read = Sql::prepare(connection, "SELECT name FROM rows ORDER BY rowid");
    EXPECT_TRUE(read.has_value());
    while (true) {
      auto row = Sql::step(*read);
      EXPECT_TRUE(row.has_value());
      // A failed step counts as the end too, so an error ends the loop instead of repeating
      // forever.
      if (!row.value_or(false)) break;
      found.push_back(read->column_text(0));
    }
    return found;
  }

  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // directory goes.
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  Connection connection;
};

TEST_F(StepsTest, EveryStepPassesAFailureOnAsTheStoresError) {
  const StoreFailure no_table{"state_failed", "no such table: nowhere"};
  const StoreFailure not_null{"state_failed", "NOT NULL constraint failed: rows.name"};
  const StoreFailure syntax{"state_failed", "near \"NOT\": syntax error"};

  EXPECT_EQ(Sql::prepare(connection, "SELECT * FROM nowhere").error(), no_table);
  EXPECT_EQ(Sql::execute(connection, "NOT SQL").error(), syntax);
  EXPECT_EQ(Sql::run(connection, "INSERT INTO nowhere VALUES (?1)", 1).error(), no_table);
  // The statement prepares well, since the table exists. It fails only when it runs, because the
  // name left out becomes NULL.
  EXPECT_EQ(Sql::run(connection, "INSERT INTO rows (count) VALUES (?1)", 1).error(), not_null);
  const auto bind_count = [](Statement& statement) { statement.bind(1, 2); };
  EXPECT_EQ(Sql::prepare_bound(connection, "SELECT * FROM nowhere WHERE x = ?1", bind_count).error(), no_table);
  EXPECT_EQ(Sql::run_bound(connection, "INSERT INTO rows (count) VALUES (?1)", bind_count).error(), not_null);
  // Any other call of the store's, a commit with no transaction open among them.
  EXPECT_EQ(Sql::of(connection.execute("COMMIT")).error().code, "state_failed");
  EXPECT_EQ(Sql::of(connection.prepare("SELECT * FROM nowhere")).error(), no_table);
  // A success passes through with its value untouched; only the error side is converted.
  EXPECT_EQ(Sql::of(base::Result<int, SqliteFailure>(7)).value(), 7);

  auto insert = Sql::prepare(connection, "INSERT INTO rows (count) VALUES (1)");
  ASSERT_TRUE(insert.has_value());
  EXPECT_EQ(Sql::run(*insert).error(), not_null);
  // Starts the failed statement over, so that the step below runs the insert again and meets the
  // same constraint.
  insert->reset();
  EXPECT_EQ(Sql::step(*insert).error(), not_null);
  EXPECT_TRUE(names().empty());
}

TEST_F(StepsTest, ValuesAreBoundInOrderOrByTheCallersBinder) {
  ASSERT_TRUE(Sql::run(connection, "INSERT INTO rows VALUES (?1, ?2)", std::string_view("a"), 1).has_value());
  ASSERT_TRUE(Sql::run_bound(connection, "INSERT INTO rows VALUES (?1, ?2)", [](Statement& statement) {
                statement.bind(1, "b").bind(2, 2);
              }).has_value());
  auto read = Sql::prepare_bound(connection, "SELECT count FROM rows WHERE name = ?1",
                                 [](Statement& statement) { statement.bind(1, "b"); });
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(Sql::step(*read).value_or(false));
  // Row "a" holds 1 and row "b" holds 2, so reading 2 shows that the binder's value chose the row.
  EXPECT_EQ(read->column_int64(0), 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StepsTest, AStatementRunForOneRowIsReadyForTheNextEvenAfterAFailure) {
  auto insert = Sql::prepare(connection, "INSERT INTO rows VALUES (?1, ?2)");
  ASSERT_TRUE(insert.has_value());
  insert->bind(1, "a").bind(2, 1);
  ASSERT_TRUE(Sql::run_and_reset(*insert).has_value());
  // Bindings cleared: the name is NULL now.
  insert->bind(2, 2);
  // Had "a" stayed bound, this insert would have succeeded, as names need not be unique. The bind
  // after it works only because the failed run was reset as well.
  EXPECT_EQ(Sql::run_and_reset(*insert).error().text, "NOT NULL constraint failed: rows.name");
  insert->bind(1, "c").bind(2, 3);
  ASSERT_TRUE(Sql::run_and_reset(*insert).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(StepsTest, AMemberOfTheFailureCanBeTheConversionAndItsResultMadeIntoTheError) {
  using Texts = Steps<&SqliteFailure::text>;
  // With no second template argument the error is the text itself, so it compares directly with a
  // string.
  EXPECT_EQ(Texts::prepare(connection, "SELECT * FROM nowhere").error(), "no such table: nowhere");
  using WrappedTexts = Steps<&SqliteFailure::text, Wrapped>;
  // The second argument replaces the error type in Result, while the text still comes from the
  // same member.
  static_assert(std::is_same_v<WrappedTexts::Result<void>, std::expected<void, Wrapped>>);
  EXPECT_EQ(WrappedTexts::run(connection, "DELETE FROM nowhere").error().text, "no such table: nowhere");
}

}  // namespace
}  // namespace orvane::sqlite
