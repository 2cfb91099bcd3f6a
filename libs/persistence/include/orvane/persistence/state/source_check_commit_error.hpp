#pragma once
// The failure of a commit that records a source check or a source operation: the catalog's one
// `SourceCheckCommitError`. A state-database failure is busy when SQLite reports busy or locked,
// and failed with the state-database failure text ("state database failed: " and SQLite's text)
// otherwise.

#include <string>

#include "orvane/catalog/source_check.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence::state {

using catalog::source_check::SourceCheckCommitError;

inline SourceCheckCommitError source_check_commit_error_from_sqlite(const sqlite::SqliteFailure& failure) {
  if (failure.is_busy()) return SourceCheckCommitError::busy();
  return SourceCheckCommitError::failed("state database failed: " + std::string(failure.message()));
}

}  // namespace orvane::persistence::state
