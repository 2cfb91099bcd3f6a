#pragma once
// The statement steps of the state database's own reads and checks: a busy or locked database is
// `Busy`, any other SQLite failure `Database` (`StateError::from_sqlite`).

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/failure_as.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::state {

using DatabaseSql = sqlite::Steps<&StateError::from_sqlite>;

}  // namespace orvane::persistence::state
