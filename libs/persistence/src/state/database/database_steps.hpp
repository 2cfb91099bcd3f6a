#pragma once
// The statement steps of the state database's own reads and checks: a busy or locked database is
// `Busy`, any other SQLite failure `Database` (`StateError::from_sqlite`).

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/failure_as.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::state {

using DatabaseSql = sqlite::Steps<&StateError::from_sqlite>;

// The steps of a store whose failures are passed on as its own (`coded_failure`): busy for a busy
// or locked database, else "state_failed" with SQLite's text.
inline StateError coded_sqlite_failure(const sqlite::SqliteFailure& failure) { return coded_failure(failure); }
using CodedSql = sqlite::Steps<&coded_sqlite_failure>;

}  // namespace orvane::persistence::state
