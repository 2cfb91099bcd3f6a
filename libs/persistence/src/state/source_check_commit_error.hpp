#pragma once
// A state-database failure as a source check commit's failure (`SourceCheckCommitError`): busy
// when SQLite reports busy or locked, and failed with the state-database failure text ("state
// database failed: " and SQLite's text) otherwise.

#include <string>

#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence::state {

inline SourceCheckCommitError source_check_commit_error_from_sqlite(const sqlite::SqliteFailure& failure) {
  if (failure.is_busy()) return SourceCheckCommitError::busy();
  return SourceCheckCommitError::failed("state database failed: " + std::string(failure.message()));
}

}  // namespace orvane::persistence::state
