#pragma once
// The statement steps of the lifecycle's database steps: prepared with their parameters bound by
// a callback (`Sql::prepare_bound`, `Sql::run_bound`), failing with the database's message as a
// `StoreError`.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/store_error.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::lifecycle::bound_statements {

using Bind = std::function<void(sqlite::Statement&)>;

// Failures are the database's message ("busy" for a busy database).
using Sql = sqlite::Steps<static_cast<std::string (*)(const sqlite::SqliteFailure&)>(&state::detail::sqlite_message),
                          LifecycleError>;

// Runs a statement that must change exactly one row, else fails with `text`.
inline std::expected<void, LifecycleError> run_one(sqlite::Connection& connection, std::string_view sql, const Bind& bind,
                                               std::string_view text) {
  ORVANE_TRY_VOID(Sql::run_bound(connection, sql, bind));
  if (connection.changes() != 1) return std::unexpected(StoreError(std::string(text)));
  return {};
}

}  // namespace orvane::persistence::lifecycle::bound_statements
