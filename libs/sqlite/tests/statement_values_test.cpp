// Values through a statement on a real database file: a real number goes in and comes out as
// itself, and a failure's text is SQLite's own wording.

#include <gtest/gtest.h>

#include "orvane/base/temporary_directory.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::sqlite {
namespace {

TEST(StatementValues, ARealNumberIsBoundAndReadAsItself) {
  base::TemporaryDirectory directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->execute("CREATE TABLE numbers (value REAL)").has_value());
  for (double value : {0.5, -1250.125, 1e300}) {
    auto insert = connection->prepare("INSERT INTO numbers (value) VALUES (?1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind(1, value).run().has_value());
    auto read = connection->prepare("SELECT value FROM numbers WHERE rowid = last_insert_rowid()");
    ASSERT_TRUE(read.has_value());
    auto row = read->step();
    ASSERT_TRUE(row.has_value() && *row);
    EXPECT_EQ(read->column_type(0), SQLITE_FLOAT);
    EXPECT_EQ(read->column_double(0), value);
  }
}

TEST(StatementValues, AFailuresTextIsSqlitesOwnWording) {
  base::TemporaryDirectory directory("orvane-sqlite-");
  auto connection = Connection::open(directory.path() / "values.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value());
  auto missing = connection->prepare("SELECT value FROM nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such table: nowhere");
  EXPECT_EQ(missing.error().text(), missing.error().message());
}

}  // namespace
}  // namespace orvane::sqlite
