#pragma once
// The rows a committed managed removal deletes, kept in its journal row so that undoing the
// removal puts back exactly what was there: the skill's `centers` row and every row that refers
// to it (description translation, skill intents, applications, managed entries, source check,
// content versions), the item's origin and the item's decision before the removal.
//
// JSON form (the "removed_rows" member of the payload): an object with "decision" (text) and
// one member per table name, each a list of rows written as objects of column name to value.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle::library::removed_rows {

// Reads the rows of the skill (when `with_center`), the origin (center, item) and the item's
// decision, before they are deleted.
base::Result<nlohmann::ordered_json, sqlite::SqliteFailure> capture(sqlite::Connection& connection,
                                                                    std::string_view center_id,
                                                                    std::string_view item_id, bool with_center);

// Inserts the captured rows again, the `centers` row first. The decision is not touched.
// Failures are the repository case: the database's text (its result code the cause), or a
// description of a malformed record.
base::Result<void, LibraryError> restore(sqlite::Connection& connection, const nlohmann::json& captured);

}  // namespace orvane::persistence::lifecycle::library::removed_rows
