/*
 * Binds values to a compiled statement, steps it and reads the columns of the current row. A
 * failed bind does not report at once: it is noted, and the next step returns it, which lets binds
 * be chained. On destruction or when assigned over, the statement goes to the cache, which keeps
 * or finalizes it.
 */
#include "orvane/sqlite/statement.hpp"

#include <utility>

#include "orvane/base/try.hpp"
#include "statement_cache.hpp"

namespace orvane::sqlite {

Statement::Statement(Statement&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, SQLITE_OK)),
      bind_message_(std::move(other.bind_message_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement is given up before database_ changes, because the cache files it under the
    // handle it was compiled for.
    if (statement_ != nullptr) detail::keep_or_finalize(database_, statement_);
    database_ = std::exchange(other.database_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, SQLITE_OK);
    bind_message_ = std::move(other.bind_message_);
  }
  return *this;
}

Statement::~Statement() {
  // A statement that outlives its connection finds no cache entry for the handle and is finalized,
  // which lets SQLite finish the postponed close.
  if (statement_ != nullptr) detail::keep_or_finalize(database_, statement_);
}

SqliteFailure Statement::failure(int code) const { return SqliteFailure::of(database_, code); }

// Keeps the first failure's code and message, since later calls on the handle may replace SQLite's
// text. A successful bind afterwards does not erase them; clear_bindings does.
Statement& Statement::note_bind(int code) {
  if (code == SQLITE_OK) return *this;
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  if (bind_message_.empty()) bind_message_ = sqlite3_errmsg(database_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would bind as NULL rather than ''.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer need not
  // live until the step.
  return note_bind(sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, std::int64_t value) { return note_bind(sqlite3_bind_int64(statement_, index, value)); }
Statement& Statement::bind(int index, double value) { return note_bind(sqlite3_bind_double(statement_, index, value)); }

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) { return note_bind(sqlite3_bind_null(statement_, index)); }

base::Result<bool, SqliteFailure> Statement::step() {
  // With a noted bind failure the statement is not run at all, so it cannot write a row with a
  // parameter left NULL by mistake.
  if (bind_error_ != SQLITE_OK) return std::unexpected(SqliteFailure(bind_error_, bind_message_));
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(failure(code));
}

// Steps to the end and drops any rows on the way; the first failing step ends the loop and is
// returned.
base::Result<void, SqliteFailure> Statement::run() {
  while (true) {
    ORVANE_TRY(row, step());
    if (!*row) return {};
  }
}

// The code returned here repeats the failure of the last step, which step has already reported.
// Bindings stay in place.
void Statement::reset() { sqlite3_reset(statement_); }

void Statement::clear_bindings() {
  sqlite3_clear_bindings(statement_);
  bind_error_ = SQLITE_OK;
  bind_message_.clear();
}

int Statement::column_count() const { return sqlite3_column_count(statement_); }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

int Statement::column_type(int column) const { return sqlite3_column_type(statement_, column); }

// The view points into SQLite's memory and holds only until the next step, reset or converting
// read of the column, or until the statement is given up. NULL and empty text both give an empty
// view.
std::string_view Statement::column_view(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  // Asked after the text, so that it counts the bytes of the UTF-8 form; the explicit size also
  // keeps embedded NULs.
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // The type is asked first because SQLite leaves it undefined once a read has converted the
  // value.
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

// NULL reads as 0 here; column_optional_int64 tells the two apart.
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(statement_, column); }

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

}  // namespace orvane::sqlite
