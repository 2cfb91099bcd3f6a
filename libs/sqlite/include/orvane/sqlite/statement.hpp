#pragma once
// One prepared SQLite statement. Parameters are numbered from 1 as in the SQL text (?1, ?2);
// columns from 0. Text columns are copied out; a NULL column reads as empty text, or as
// nullopt through the optional readers. Not thread-safe: use it under the connection lock of
// the connection that prepared it, and drop it before that lock is released.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::sqlite {

class Statement {
public:
  Statement() = default;
  Statement(sqlite3* database, sqlite3_stmt* statement) : database_(database), statement_(statement) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binders return *this so calls chain; a failed bind is reported by the next step().
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind_null(int index);

  // Advances: true when a row is available, false when the statement is done.
  base::Result<bool, SqliteFailure> step();
  // Runs a statement that returns no rows (or ignores them) to its end.
  base::Result<void, SqliteFailure> run();
  // Back to the first row, bindings kept.
  void reset();
  void clear_bindings();

  int column_count() const;
  bool column_is_null(int column) const;
  std::string column_text(int column) const;
  // The same text where SQLite keeps it: valid until the next step, reset or the statement's end.
  std::string_view column_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::int64_t column_int64(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  double column_double(int column) const;
  // SQLITE_INTEGER, SQLITE_TEXT, ... of the current row's column.
  int column_type(int column) const;

  sqlite3_stmt* handle() const { return statement_; }

private:
  SqliteFailure failure(int code) const;
  // Keeps the first failed bind's code (and SQLite's text of it) for the next step().
  Statement& note_bind(int code);

  sqlite3* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  int bind_error_ = SQLITE_OK;
  std::string bind_message_;
};

}  // namespace orvane::sqlite
