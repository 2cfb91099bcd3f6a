#pragma once
// A failure reported by SQLite: its primary and extended result codes and SQLite's own text.
// Callers decide what a failure means; the one rule applied everywhere is
// that a busy or locked database counts as busy, never as a database failure.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/error.hpp"

struct sqlite3;

namespace orvane::sqlite {

class SqliteFailure {
public:
  SqliteFailure(int result_code, std::string message)
      : result_code_(result_code), message_(std::move(message)) {}
  // A failure of `database`'s last call: its extended code and text; an I/O failure whose
  // system errno says the disk or the quota is full names that in its text.
  static SqliteFailure of(sqlite3* database, int code);

  // The extended result code as SQLite gave it (its low byte is the primary code).
  int result_code() const { return result_code_; }
  int primary_code() const { return result_code_ & 0xff; }
  // SQLITE_BUSY or SQLITE_LOCKED, whatever the extension.
  bool is_busy() const;
  // The disk or the quota is full (SQLITE_FULL, or an I/O failure on ENOSPC or EDQUOT).
  bool is_disk_full() const;
  // SQLite's own wording of the failure (sqlite3_errmsg at the time of the failure).
  std::string_view message() const { return message_; }
  // The same wording as a text of its own, the form in which the stores pass it on.
  std::string text() const { return message_; }
  // The extended result code in the "sqlite" error category (its message is SQLite's wording of
  // the code), so that a conversion that answers a code of its own can name it as the cause
  // ("sqlite_2067" for a unique constraint).
  std::error_code error_code() const;

  // A failure of our own checks that SQLite did not report (an invalid schema, a missing row),
  // carried as SQLite's generic error.
  static SqliteFailure invalid_query(std::string message);

private:
  int result_code_;
  std::string message_;
};

}  // namespace orvane::sqlite
