/*
 * Owns one SQLite handle: opens it, runs SQL on it, and turns result codes into SqliteFailure
 * values. Opening registers the handle with the statement cache, prepare asks that cache before
 * compiling, and closing first has the cache finalize what it kept. A null database_ marks a
 * moved-from connection, which the destructor and move assignment then have nothing to close for.
 */
#include "orvane/sqlite/connection.hpp"

#include <string>
#include <utility>

#include "shared_memory_blocks.hpp"
#include "statement_cache.hpp"

namespace orvane::sqlite {

base::Result<Connection, SqliteFailure> Connection::open(const std::filesystem::path& path, int flags) {
  detail::allocate_shared_memory_blocks();
  sqlite3* database = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &database, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message lives in it, so
    // it is read before the close. Both calls accept a null handle.
    SqliteFailure failure = SqliteFailure::of(database, code);
    sqlite3_close_v2(database);
    return std::unexpected(std::move(failure));
  }
  sqlite3_extended_result_codes(database, 1);
  // The cache keeps statements only for handles it has an entry for; without this call each one
  // given back would be finalized.
  detail::start_keeping(database);
  return Connection(database);
}

Connection::Connection(Connection&& other) noexcept : database_(std::exchange(other.database_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (database_ != nullptr) {
      detail::stop_keeping(database_);
      sqlite3_close_v2(database_);
    }
    database_ = std::exchange(other.database_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (database_ == nullptr) return;
  // A connection with statements left unfinalized would stay open past its close.
  detail::stop_keeping(database_);
  sqlite3_close_v2(database_);
}

SqliteFailure Connection::failure(int code) const { return SqliteFailure::of(database_, code); }

base::Result<void, SqliteFailure> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  const int code = sqlite3_busy_timeout(database_, static_cast<int>(timeout.count()));
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  return {};
}

base::Result<void, SqliteFailure> Connection::execute(std::string_view sql) {
  // sqlite3_exec reads up to a terminating NUL, which a view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    SqliteFailure failed = SqliteFailure::of(database_, code);
    // The text of sqlite3_exec replaces the handle's only when it is not already part of it, so a
    // disk or file note added to the message survives.
    if (message != nullptr && failed.message().find(message) == std::string_view::npos)
      failed = SqliteFailure(failed.result_code(), message);
    sqlite3_free(message);
    return std::unexpected(std::move(failed));
  }
  return {};
}

base::Result<bool, SqliteFailure> Connection::overwrite_bytes(std::string_view table, std::string_view column,
                                                              std::int64_t rowid, std::size_t value_size,
                                                              std::size_t offset, std::string_view bytes) {
  const std::string table_name(table);
  const std::string column_name(column);
  sqlite3_blob* blob = nullptr;
  int code = sqlite3_blob_open(database_, "main", table_name.c_str(), column_name.c_str(), rowid, 1, &blob);
  if (code != SQLITE_OK) {
    SqliteFailure failed = failure(code);
    sqlite3_blob_close(blob);
    return std::unexpected(std::move(failed));
  }
  const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
  // The offset is checked before the subtraction, which would otherwise wrap: offset 10 in a
  // 9-byte value is refused without computing 9 - 10.
  if (size != value_size || offset > size || bytes.size() > size - offset) {
    sqlite3_blob_close(blob);
    return false;
  }
  code = sqlite3_blob_write(blob, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset));
  // The blob is closed even after a failed write. Closing can fail too, as it may commit, but the
  // write's own code takes precedence.
  const int closed = sqlite3_blob_close(blob);
  if (code == SQLITE_OK) code = closed;
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  return true;
}

base::Result<Statement, SqliteFailure> Connection::prepare(std::string_view sql) {
  if (sqlite3_stmt* kept = detail::take_kept(database_, sql)) return Statement(database_, kept);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v2(database_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  if (statement == nullptr) return std::unexpected(SqliteFailure::invalid_query("statement is empty"));
  // Wrapped before the tail is checked, so that the early return below still gives the statement
  // up.
  Statement prepared(database_, statement);
  // Only blanks and semicolons may follow the first statement: "SELECT 1; " passes, while "SELECT
  // 1; SELECT 2" stops at the second S. A trailing comment is refused as well.
  for (const char* rest = tail; rest != nullptr && rest < sql.data() + sql.size(); ++rest) {
    const char c = *rest;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';')
      return std::unexpected(SqliteFailure::invalid_query("multiple statements provided"));
  }
  return prepared;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(database_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(database_); }

}  // namespace orvane::sqlite
