#pragma once
// The statement steps of the import records writer: SQLite failures become storage errors
// (busy or locked first), and a prepared statement is reused row after row.

#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

#include "orvane/base/try.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/steps.hpp"
#include "snapshot/records.hpp"

namespace orvane::persistence::snapshot::snapshot_import::records::statements {

// Busy or locked first; a statement bound for one row is run with `Sql::run_and_reset`, so that
// it is ready for the next.
using Sql = sqlite::Steps<&state::StateError::from_sqlite, SnapshotError>;

// A stored counter plus one; a counter that cannot go up is an invalid import state.
inline base::Result<std::int64_t, SnapshotError> next_revision(std::int64_t revision) {
  if (revision < 0 || revision == std::numeric_limits<std::int64_t>::max()) return std::unexpected(invalid());
  return revision + 1;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::records::statements
