#include "orvane/sqlite/sqlite_failure.hpp"

#include <sqlite3.h>

namespace orvane::sqlite {

bool SqliteFailure::is_busy() const {
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
}

SqliteFailure SqliteFailure::invalid_query(std::string message) {
  return SqliteFailure(SQLITE_ERROR, std::move(message));
}

}  // namespace orvane::sqlite
