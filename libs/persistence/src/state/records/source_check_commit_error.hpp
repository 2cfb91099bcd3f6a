#pragma once
// A state-database failure as a source check commit's failure (`SourceCheckCommitError`): busy
// when SQLite reports busy or locked, and failed with the state-database failure text ("state
// database failed: " and SQLite's text, its result code the cause) otherwise.

#include <string>

#include "orvane/base/error_cause.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence::state {

inline SourceCheckCommitError source_check_commit_error_from_sqlite(const sqlite::SqliteFailure& failure) {
  if (failure.is_busy()) return SourceCheckCommitError::busy();
  return base::caused_by(SourceCheckCommitError::failed("state database failed: " + failure.text()),
                         failure.error_code());
}

}  // namespace orvane::persistence::state
