#pragma once
// The statements of the lifecycle's database steps: prepared with their parameters bound by a
// callback, failing with the database's message as a `StoreError`.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/store_error.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle::bound_statements {

using Bind = std::function<void(sqlite::Statement&)>;

inline std::expected<sqlite::Statement, LifecycleError> prepared(sqlite::Connection& connection, std::string_view sql,
                                                             const Bind& bind) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(state::detail::sqlite_message(statement.error()));
  bind(*statement);
  return std::move(*statement);
}

inline std::expected<void, LifecycleError> run(sqlite::Connection& connection, std::string_view sql, const Bind& bind) {
  ORVANE_TRY(statement, prepared(connection, sql, bind));
  if (auto done = statement->run(); !done) return std::unexpected(state::detail::sqlite_message(done.error()));
  return {};
}

// Runs a statement that must change exactly one row, else fails with `text`.
inline std::expected<void, LifecycleError> run_one(sqlite::Connection& connection, std::string_view sql, const Bind& bind,
                                               std::string_view text) {
  ORVANE_TRY_VOID(run(connection, sql, bind));
  if (connection.changes() != 1) return std::unexpected(StoreError(std::string(text)));
  return {};
}

}  // namespace orvane::persistence::lifecycle::bound_statements
