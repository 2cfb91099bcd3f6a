// Statements handed out again for the same text, on a real database file: each use starts
// afresh, two uses at once do not share a statement, and closing the connection closes the file.

#include <gtest/gtest.h>

#include <optional>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::sqlite {
namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

Connection opened(const std::filesystem::path& path) {
  auto connection = Connection::open(path, open_flags);
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

std::optional<std::string> value_of(Connection& connection, std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM items WHERE key = ?1");
  EXPECT_TRUE(statement.has_value());
  statement->bind(1, key);
  auto row = statement->step();
  EXPECT_TRUE(row.has_value());
  if (!*row) return std::nullopt;
  return statement->column_optional_text(0);
}

TEST(StatementReuse, EachUseStartsUnboundAndAtTheFirstRow) {
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-sqlite-reuse-");
  Connection connection = opened(temp.path() / "state.sqlite3");
  ASSERT_TRUE(connection.execute("CREATE TABLE items(key TEXT PRIMARY KEY, value TEXT)").has_value());
  for (const auto& [key, value] : {std::pair{"a", "one"}, {"b", "two"}}) {
    auto insert = connection.prepare("INSERT INTO items(key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind(1, key).bind(2, value).run().has_value());
  }
  // Left half-read, then asked again: the second use sees the first row, not the second.
  {
    auto all = connection.prepare("SELECT key FROM items ORDER BY key");
    ASSERT_TRUE(all.has_value() && *all->step());
  }
  auto all = connection.prepare("SELECT key FROM items ORDER BY key");
  ASSERT_TRUE(all.has_value() && *all->step());
  EXPECT_EQ(all->column_text(0), "a");
  EXPECT_EQ(value_of(connection, "b"), "two");
  EXPECT_EQ(value_of(connection, "a"), "one");
  // Unbound parameters are NULL again, not the last use's values.
  {
    auto insert = connection.prepare("INSERT INTO items(key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(insert->bind(1, "c").run().has_value());
  }
  EXPECT_EQ(value_of(connection, "c"), std::nullopt);
  // A bind that failed is not carried into the next use.
  {
    auto bad = connection.prepare("SELECT value FROM items WHERE key = ?1");
    EXPECT_FALSE(bad->bind(7, "x").step().has_value());
  }
  EXPECT_EQ(value_of(connection, "a"), "one");
}

TEST(StatementReuse, TwoUsesAtOnceAndUsesThatOutliveTheConnectionStayApart) {
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-sqlite-reuse-");
  const auto path = temp.path() / "state.sqlite3";
  std::optional<Statement> left_over;
  {
    Connection connection = opened(path);
    ASSERT_TRUE(connection.execute("PRAGMA journal_mode = WAL; CREATE TABLE items(key TEXT PRIMARY KEY, value TEXT);"
                                   "INSERT INTO items VALUES ('a', 'one'), ('b', 'two')")
                    .has_value());
    auto outer = connection.prepare("SELECT key FROM items ORDER BY key");
    auto inner = connection.prepare("SELECT key FROM items ORDER BY key");
    ASSERT_TRUE(outer.has_value() && inner.has_value());
    ASSERT_TRUE(*outer->step());
    ASSERT_TRUE(*inner->step() && *inner->step());
    EXPECT_EQ(outer->column_text(0), "a");
    EXPECT_EQ(inner->column_text(0), "b");
    left_over.emplace(std::move(*connection.prepare("SELECT count(*) FROM items")));
  }
  left_over.reset();
  // Every statement is gone with its connection: the log is folded into the file on close.
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  Connection again = opened(path);
  EXPECT_EQ(value_of(again, "b"), "two");
}

}  // namespace
}  // namespace orvane::sqlite
