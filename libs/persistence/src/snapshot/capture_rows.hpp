#pragma once
// Row reading shared by the capture's steps: statements whose SQLite failures are capture
// errors, and column readers that refuse a value of an unexpected type.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"

namespace orvane::persistence::snapshot::snapshot_capture::rows {

template <class T>
using Result = std::expected<T, SnapshotCaptureError>;

inline SnapshotCaptureError state_failed() { return SnapshotCaptureError::Kind::StateFailed; }

inline Result<sqlite::Statement> prepare(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(database_error(statement.error()));
  return std::move(*statement);
}

// True while a row is available.
inline Result<bool> step(sqlite::Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(database_error(row.error()));
  return *row;
}

inline Result<std::string> text(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_TEXT) return std::unexpected(state_failed());
  return row.column_text(column);
}

inline Result<std::optional<std::string>> optional_text(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::optional<std::string>();
  ORVANE_TRY(value, text(row, column));
  return std::optional<std::string>(std::move(*value));
}

inline Result<std::int64_t> integer(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_INTEGER) return std::unexpected(state_failed());
  return row.column_int64(column);
}

}  // namespace orvane::persistence::snapshot::snapshot_capture::rows
