#pragma once
// A SQLite result passed on with the caller's own error: each store says once what a SQLite
// failure means to it (busy, unavailable, a storage code) and prepares, steps and runs through
// this, instead of keeping a wrapper of its own for each call.
//
//   ORVANE_TRY(statement, sqlite::failure_as(connection.prepare(sql), database_error));
//   ORVANE_TRY_VOID(sqlite::failure_as(connection.run(sql, key, value), database_error));

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::sqlite {

template <class T, class Map>
std::expected<T, std::invoke_result_t<Map&, const SqliteFailure&>> failure_as(base::Result<T, SqliteFailure>&& result,
                                                                              Map&& map) {
  if (!result) return std::unexpected(std::invoke(map, std::as_const(result.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace orvane::sqlite
