#pragma once
// Row reading shared by the capture's steps: statement steps whose SQLite failures are capture
// errors, and column readers that refuse a value of an unexpected type.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::snapshot::snapshot_capture::rows {

inline SnapshotCaptureError state_failed() { return SnapshotCaptureError::Kind::StateFailed; }

// A storage step's result (a lock, a connection), its failure as `storage_error` words it.
template <class T>
base::Result<T, SnapshotCaptureError> stored(base::Result<T, state::StateError> result) {
  return failing_as(std::move(result), [](const state::StateError& error) { return storage_error(error); });
}

// A step of the snapshot format, its failure "snapshot_invalid" carrying the format error.
template <class T, class E>
base::Result<T, SnapshotCaptureError> format_checked(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) { return SnapshotCaptureError::snapshot_invalid(error); });
}

// Prepares and steps with busy or a state failure as the capture's error.
using Sql = sqlite::Steps<&database_error>;

inline base::Result<std::string, SnapshotCaptureError> text(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_TEXT) return std::unexpected(state_failed());
  return row.column_text(column);
}

inline base::Result<std::optional<std::string>, SnapshotCaptureError> optional_text(const sqlite::Statement& row,
                                                                                    int column) {
  if (row.column_is_null(column)) return std::optional<std::string>();
  ORVANE_TRY(value, text(row, column));
  return std::optional<std::string>(std::move(*value));
}

inline base::Result<std::int64_t, SnapshotCaptureError> integer(const sqlite::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_INTEGER) return std::unexpected(state_failed());
  return row.column_int64(column);
}

}  // namespace orvane::persistence::snapshot::snapshot_capture::rows
