#pragma once
// A SQLite result passed on with the caller's own error: each store says once what a SQLite
// failure means to it (busy, unavailable, a storage code) and prepares, steps and runs through
// this, instead of keeping a wrapper of its own for each call.
//
//   ORVANE_TRY(statement, sqlite::failure_as(connection.prepare(sql), database_error));
//   ORVANE_TRY_VOID(sqlite::failure_as(connection.run(sql, key, value), database_error));

#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::sqlite {

// base::failure_as over a SQLite step's result.
template <class T, class Map>
auto failure_as(base::Result<T, SqliteFailure>&& result, Map&& map) {
  return base::failure_as(std::move(result), std::forward<Map>(map));
}

}  // namespace orvane::sqlite
