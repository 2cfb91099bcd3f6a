#pragma once
// Schema version 1 of the state database: 31 tables and 8 indexes, created in one transaction
// on a new database and checked on an existing one. There is no migration: an index added to
// version 1 later is created where a database lacks it, which older programs read as before.

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state::schema {

inline constexpr std::int64_t version = 1;

// Creates the whole schema in an empty database and writes user_version 1, all in one
// transaction: on failure nothing of it is committed.
base::Result<void, sqlite::SqliteFailure> create(sqlite::Connection& connection);

// Compiles the probe of every table's columns, checks the partial index of skill names, that
// every skill's stored name key is the key of its name and unique, and the primary key of
// `origins`. Reads only.
base::Result<void, sqlite::SqliteFailure> validate(sqlite::Connection& connection);
base::Result<void, sqlite::SqliteFailure> validate_origin_key(sqlite::Connection& connection);

// The names of the tables and indexes of version 1, in creation order.
const std::vector<std::string_view>& table_names();
const std::vector<std::string_view>& index_names();

// Whether the database lacks an index added to version 1 later; reads only.
base::Result<bool, sqlite::SqliteFailure> lacks_later_indexes(sqlite::Connection& connection);
// Creates the indexes added later that the database lacks.
base::Result<void, sqlite::SqliteFailure> add_later_indexes(sqlite::Connection& connection);

}  // namespace orvane::persistence::state::schema

namespace orvane::persistence::state::settings {
// Creates `desktop_preferences` with its one default row (revision 0, overrides "{}").
base::Result<void, sqlite::SqliteFailure> create(sqlite::Connection& connection);
}  // namespace orvane::persistence::state::settings
