#pragma once
// One SQLite connection, closed when its owner goes away. Movable, not copyable; it has no lock
// of its own (the state store puts it behind one).

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"
#include "orvane/sqlite/statement.hpp"

namespace orvane::sqlite {

class Connection {
public:
  // sqlite3_open_v2 with the given SQLITE_OPEN_* flags. On failure nothing stays open.
  static base::Result<Connection, SqliteFailure> open(const std::filesystem::path& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  base::Result<void, SqliteFailure> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs one or more statements separated by semicolons, without parameters.
  base::Result<void, SqliteFailure> execute(std::string_view sql);
  // Compiles one statement (text after the first statement is refused).
  base::Result<Statement, SqliteFailure> prepare(std::string_view sql);
  // Prepares `sql`, binds `values` to ?1, ?2, ... in order and runs it to its end; a failure to
  // prepare and a failure to run are both passed on.
  template <class... Values>
  base::Result<void, SqliteFailure> run(std::string_view sql, const Values&... values) {
    ORVANE_TRY(statement, prepare(sql));
    int index = 0;
    (statement->bind(++index, values), ...);
    return statement->run();
  }

  // Writes `bytes` over the stored text or blob of `column` in the row `rowid` of `table` from
  // byte `offset` on, through SQLite's incremental I/O: the rest of the value is neither read
  // nor written again, and the value keeps its size. False, with nothing written, when the
  // value is not `value_size` bytes long or the bytes would pass its end. The column may not
  // be indexed, and no constraint or trigger sees the write.
  base::Result<bool, SqliteFailure> overwrite_bytes(std::string_view table, std::string_view column, std::int64_t rowid,
                                                    std::size_t value_size, std::size_t offset, std::string_view bytes);

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  sqlite3* handle() const { return database_; }
  // Gives the connection up without closing it, for a process that ends right after: the system
  // takes back its files, locks and mappings at exit as it does after any other end of a process.
  void leave_to_exit() { database_ = nullptr; }
  explicit operator bool() const { return database_ != nullptr; }

private:
  explicit Connection(sqlite3* database) : database_(database) {}
  SqliteFailure failure(int code) const;

  sqlite3* database_ = nullptr;
};

}  // namespace orvane::sqlite
