#pragma once
// One SQLite connection, closed when its owner goes away. Movable, not copyable; it has no lock
// of its own (the state store puts it behind one).

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "orvane/sqlite/sqlite_failure.hpp"
#include "orvane/sqlite/statement.hpp"

namespace orvane::sqlite {

class Connection {
public:
  // sqlite3_open_v2 with the given SQLITE_OPEN_* flags. On failure nothing stays open.
  static SqliteResult<Connection> open(const std::filesystem::path& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  SqliteResult<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs one or more statements separated by semicolons, without parameters.
  SqliteResult<void> execute(std::string_view sql);
  // Compiles one statement (text after the first statement is refused).
  SqliteResult<Statement> prepare(std::string_view sql);

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  sqlite3* handle() const { return database_; }
  explicit operator bool() const { return database_ != nullptr; }

private:
  explicit Connection(sqlite3* database) : database_(database) {}
  SqliteFailure failure(int code) const;

  sqlite3* database_ = nullptr;
};

}  // namespace orvane::sqlite
