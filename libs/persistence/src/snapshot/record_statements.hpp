#pragma once
// Statement helpers of the import records writer: SQLite failures become storage errors
// (busy or locked first), and a prepared statement is reused row after row.

#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/persistence/snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/snapshot/records.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::snapshot::snapshot_import::records::statements {

template <class T>
using Result = std::expected<T, SnapshotError>;

inline Result<sqlite::Statement> prepare(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(state::StateError::from_sqlite(statement.error()));
  return std::move(*statement);
}

inline Result<void> execute(sqlite::Connection& connection, std::string_view sql) {
  auto done = connection.execute(sql);
  if (!done) return std::unexpected(state::StateError::from_sqlite(done.error()));
  return {};
}

inline Result<bool> step(sqlite::Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(state::StateError::from_sqlite(row.error()));
  return *row;
}

// Runs a statement bound for this row, then makes it ready for the next one.
inline Result<void> run(sqlite::Statement& statement) {
  auto done = statement.run();
  statement.reset();
  statement.clear_bindings();
  if (!done) return std::unexpected(state::StateError::from_sqlite(done.error()));
  return {};
}

// A stored counter plus one; a counter that cannot go up is an invalid import state.
inline Result<std::int64_t> next_revision(std::int64_t revision) {
  if (revision < 0 || revision == std::numeric_limits<std::int64_t>::max()) return std::unexpected(invalid());
  return revision + 1;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::records::statements
