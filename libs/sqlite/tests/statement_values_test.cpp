// Values through a statement on a real database file: a real number goes in and comes out as
// itself, a failure's text is SQLite's own wording, and its code can be named as a cause.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sqlite/failure_as.hpp"

namespace orvane::sqlite {
namespace {

// Compares doubles exactly, since a REAL column gives back the same 64-bit value that was bound.
// The samples cover a fraction, a negative number and one far beyond the range of a 64-bit
// integer.
TEST(StatementValues, ARealNumberIsBoundAndReadAsItself) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->execute("CREATE TABLE numbers (value REAL)").has_value());
  for (double value : {0.5, -1250.125, 1e300}) {
    auto insert = connection->prepare("INSERT INTO numbers (value) VALUES (?1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind(1, value).run().has_value());
    // last_insert_rowid() belongs to the connection, so this finds the row inserted just above.
    // From the second turn on, both prepares take back the statements the previous turn gave to
    // the cache.
    auto read = connection->prepare("SELECT value FROM numbers WHERE rowid = last_insert_rowid()");
    ASSERT_TRUE(read.has_value());
    auto row = read->step();
    ASSERT_TRUE(row.has_value() && *row);
    // Checks the stored type before reading, as column_double would also convert text or an
    // integer and hide a wrong binding.
    EXPECT_EQ(read->column_type(0), SQLITE_FLOAT);
    EXPECT_EQ(read->column_double(0), value);
  }
}

// Covers a run with mixed value types, one with no values, and failures from both stages:
// compiling the text and stepping the statement.
TEST(StatementValues, ARunBindsItsValuesInOrderAndPassesOnEitherFailure) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->execute("CREATE TABLE rows (name TEXT NOT NULL, count INTEGER, note TEXT)").has_value());
  ASSERT_TRUE(connection->run("INSERT INTO rows VALUES (?1, ?2, ?3)", std::string_view("a"), 3, std::string("b")));
  // Raises the bound 3 to the 4 expected below, which also shows that the value arrived as a
  // number in the second column.
  ASSERT_TRUE(connection->run("UPDATE rows SET count = count + 1"));
  auto read = connection->prepare("SELECT name, count, note FROM rows");
  ASSERT_TRUE(read.has_value());
  auto row = read->step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(read->column_text(0), "a");
  EXPECT_EQ(read->column_int64(1), 4);
  EXPECT_EQ(read->column_text(2), "b");

  // The table does not exist, so this fails while compiling, before a value could matter.
  auto unprepared = connection->run("INSERT INTO nowhere VALUES (?1)", 1);
  ASSERT_FALSE(unprepared.has_value());
  EXPECT_EQ(unprepared.error().text(), "no such table: nowhere");
  // This text compiles; the row is refused only at the step, because the omitted name defaults to
  // NULL.
  auto refused = connection->run("INSERT INTO rows (count) VALUES (?1)", 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "NOT NULL constraint failed: rows.name");
}

// Passes results through failure_as with a callable that builds a plain string, so a success must
// keep its value and a failure must come out as the caller's own error type.
TEST(StatementValues, AResultKeepsItsValueOrTakesTheCallersErrorFromTheFailure) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  const auto own_error = [](const SqliteFailure& failure) { return "store: " + failure.text(); };

  // The statement must still be usable after the conversion, which the step and the read of 7
  // below show.
  auto prepared = failure_as(connection->prepare("SELECT 7"), own_error);
  ASSERT_TRUE(prepared.has_value());
  auto row = failure_as(prepared->step(), own_error);
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(prepared->column_int64(0), 7);
  EXPECT_TRUE(failure_as(connection->run("CREATE TABLE rows (name TEXT NOT NULL)"), own_error).has_value());

  auto missing = failure_as(connection->prepare("SELECT name FROM nowhere"), own_error);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "store: no such table: nowhere");
  // An empty optional is bound as NULL, so the NOT NULL column refuses it at the step and the
  // "store: " prefix lands on a run-time failure as well.
  auto refused = failure_as(connection->run("INSERT INTO rows VALUES (?1)", std::optional<std::string>()), own_error);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "store: NOT NULL constraint failed: rows.name");
}

TEST(StatementValues, AFailuresTextIsSqlitesOwnWording) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  auto missing = connection->prepare("SELECT value FROM nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such table: nowhere");
  // A missing table is neither an I/O nor a full-disk failure, so SqliteFailure::of adds no system
  // text or file name and the two agree.
  EXPECT_EQ(missing.error().text(), missing.error().message());
}

// Follows a uniqueness failure from SQLite's extended code through std::error_code to the cause
// named on a base::Error.
TEST(StatementValues, AFailuresExtendedCodeIsTheCauseAConversionNames) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->execute("CREATE TABLE names (name TEXT UNIQUE); INSERT INTO names VALUES ('a')").has_value());
  auto repeated = connection->run("INSERT INTO names VALUES (?1)", std::string("a"));
  ASSERT_FALSE(repeated.has_value());
  const std::error_code code = repeated.error().error_code();
  // The extended code carries its class in the low byte: 2067 is 8 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT. Losing the upper part would leave only the class.
  EXPECT_EQ(code.value(), SQLITE_CONSTRAINT_UNIQUE);
  // The category describes the code alone, so its wording is general; the text naming the column
  // comes from the handle's message.
  EXPECT_EQ(code.message(), "constraint failed");
  const base::Error answered = base::caused_by(base::Error("state_failed", repeated.error().text()), code);
  EXPECT_EQ(answered.cause(), "sqlite_2067");
  // Equal although only the left side was given a cause: the comparison is expected to leave the
  // cause out.
  EXPECT_EQ(answered, base::Error("state_failed", "UNIQUE constraint failed: names.name"));
}

// Runs overwrite_bytes on a short and a very long value, with ranges that fit and ranges that do
// not. After each case the whole row is compared, so a stray write into the other column would
// show too.
TEST(StatementValues, BytesWrittenOverAValueInPlaceKeepItsSizeAndTheRest) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  // A value over many overflow pages, and a column beside it.
  const std::string large(100000, 'x');
  ASSERT_TRUE(connection->execute("CREATE TABLE rows (state TEXT, payload TEXT)").has_value());
  auto insert = connection->prepare("INSERT INTO rows (rowid, state, payload) VALUES (7, 'committed', ?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind(1, large).run().has_value());
  // Reads the row afresh and returns owned strings, because the statement goes back to the cache
  // when the lambda ends. value_or(false) makes a failed step and a missing row both fail the
  // expectation.
  auto read = [&] {
    auto statement = connection->prepare("SELECT state, payload FROM rows WHERE rowid = 7");
    EXPECT_TRUE(statement.has_value() && statement->step().value_or(false));
    return std::pair{statement->column_text(0), statement->column_text(1)};
  };
  // size is the length the caller believes the value has, and written is the expected answer: true
  // for bytes replaced, false for a refusal that changes nothing.
  struct Case {
    const char* name;
    const char* column;
    std::size_t size;
    std::size_t offset;
    std::string bytes;
    bool written;
  };
  // The payload has 100000 bytes: "end" at 99997 fills it exactly, while at 99998 it would run one
  // byte over. The state has 9 bytes, so a claimed size of 8 is refused, and so is offset 10 even
  // with nothing to write.
  const Case cases[] = {
      {"the state, same length", "state", 9, 0, "completed", true},
      {"the payload's end", "payload", large.size(), large.size() - 3, "end", true},
      {"the payload's start", "payload", large.size(), 0, "[", true},
      {"another size than the value's", "state", 8, 0, "prepared", false},
      {"past the value's end", "payload", large.size(), large.size() - 2, "end", false},
      {"an offset past the end", "state", 9, 10, "", false},
  };
  // The expected row is carried from case to case, so each comparison also proves that earlier
  // writes are still there.
  std::string state = "committed";
  std::string payload = large;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    auto written = connection->overwrite_bytes("rows", one.column, 7, one.size, one.offset, one.bytes);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, one.written);
    // Mirrors an accepted write on the expected column; a refused case leaves both strings as they
    // were.
    if (one.written) (std::string_view(one.column) == "state" ? state : payload).replace(one.offset, one.bytes.size(), one.bytes);
    EXPECT_EQ(read(), std::pair(state, payload));
  }
  // Row 8 does not exist, so the value cannot be opened. That is a failure, unlike the plain false
  // for a size or range that does not match.
  auto missing = connection->overwrite_bytes("rows", "state", 8, 9, 0, "completed");
  EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace orvane::sqlite
