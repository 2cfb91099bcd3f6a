#include "orvane/sqlite/sqlite_failure.hpp"

#include <sqlite3.h>

#include <string>

namespace orvane::sqlite {

bool SqliteFailure::is_busy() const {
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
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
