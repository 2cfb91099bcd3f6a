#pragma once
// Reading library skill rows (id, kind, name, artifact hash, origin item id) into a
// `CenterSnapshot`, and the database-layer texts the repositories report.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "state/records/library_records.hpp"
#include "orvane/sqlite/statement.hpp"

namespace orvane::persistence::state::repositories {

// Columns `first` .. `first + 4` of the current row; a kind other than "skill" is an
// invalid-query failure.
inline base::Result<library::CenterSnapshot, sqlite::SqliteFailure> center_from_row(const sqlite::Statement& statement,
                                                                                    int first = 0) {
  const std::string kind = statement.column_text(first + 1);
  if (kind != "skill") return std::unexpected(sqlite::SqliteFailure::invalid_query("invalid center kind: " + kind));
  library::CenterSnapshot center;
  center.id = statement.column_text(first);
  center.name = statement.column_text(first + 2);
  center.artifact_hash = statement.column_text(first + 3);
  center.origin_item_id = statement.column_optional_text(first + 4);
  return center;
}

// Steps once and reads the row as a library skill; no row gives nothing.
inline base::Result<std::optional<library::CenterSnapshot>, sqlite::SqliteFailure> first_center(
    sqlite::Statement& statement) {
  ORVANE_TRY(row, statement.step());
  if (!*row) return std::optional<library::CenterSnapshot>();
  ORVANE_TRY(center, center_from_row(statement));
  return std::optional<library::CenterSnapshot>(std::move(*center));
}

// The text the database layer gives for a single-row query that found no row.
inline constexpr std::string_view no_row_text = "Query returned no rows";

}  // namespace orvane::persistence::state::repositories
