#include "orvane/sqlite/sqlite_failure.hpp"

#include <sqlite3.h>

#include <cerrno>

#include <string>

#include "shared_memory_blocks.hpp"

namespace orvane::sqlite {

bool SqliteFailure::is_busy() const {
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
}

bool SqliteFailure::is_disk_full() const {
  return primary_code() == SQLITE_FULL || message_.find(detail::full_disk_text(ENOSPC)) != std::string::npos ||
         message_.find(detail::full_disk_text(EDQUOT)) != std::string::npos;
}

SqliteFailure SqliteFailure::of(sqlite3* database, int code) {
  if (database == nullptr) return SqliteFailure(code, sqlite3_errstr(code));
  const int extended = sqlite3_extended_errcode(database);
  // sqlite3_errmsg may describe a later call when the code came from elsewhere; the code given
  // stays the authority for its class.
  const int kept = (extended & 0xff) == (code & 0xff) ? extended : code;
  std::string text = sqlite3_errmsg(database);
  bool full = (kept & 0xff) == SQLITE_FULL;
  if ((kept & 0xff) == SQLITE_IOERR || (kept & 0xff) == SQLITE_CANTOPEN)
    if (const std::string_view system = detail::full_disk_text(sqlite3_system_errno(database)); !system.empty()) {
      text += ": " + std::string(system);
      full = true;
    }
  // A full disk names the file that could not grow, so that the user knows which disk to free.
  if (const char* file = sqlite3_db_filename(database, "main"); full && file != nullptr && *file != '\0')
    text += " (" + std::string(file) + ")";
  return SqliteFailure(kept, std::move(text));
}

namespace {

class SqliteCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int code) const override { return ::sqlite3_errstr(code); }
};

}  // namespace

std::error_code SqliteFailure::error_code() const {
  static const SqliteCategory category;
  return {result_code_, category};
}

SqliteFailure SqliteFailure::invalid_query(std::string message) {
  return SqliteFailure(SQLITE_ERROR, std::move(message));
}

}  // namespace orvane::sqlite
