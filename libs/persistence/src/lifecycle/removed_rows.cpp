/*
 * Turns the rows that belong to a skill into JSON and inserts them again from it. Both directions
 * run off the same table descriptions: capture builds a SELECT from each and files the rows under
 * the table's name, and restore looks up those names and builds the matching INSERT. A change to a
 * column list therefore changes what is saved and what is put back at once. Capture has to run
 * while the rows still exist, and both work on the caller's connection without opening a
 * transaction themselves.
 */
#include "lifecycle/removed_rows.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include "orvane/base/try.hpp"
#include "lifecycle/library_statements.hpp"

namespace orvane::persistence::lifecycle::library::removed_rows {
namespace {

using sqlite::Connection;

// The members are views and own nothing, so they must refer to data that lives as long as the
// program, as the constexpr arrays below do. Table and column names are pasted into SQL text, so
// they have to be fixed identifiers and not input.
struct TableColumns {
  std::string_view table;
  std::string_view key_column;  // the column that names the skill (or the item for origins)
  std::span<const std::string_view> columns;
};

// The position in such a list is the column index when reading and, plus one, the parameter number
// when inserting. A column that is not listed is neither captured nor restored.
constexpr std::array<std::string_view, 5> centers_columns = {"id", "kind", "name", "normalized_name", "artifact_hash"};
constexpr std::array<std::string_view, 4> translation_columns = {"center_id", "confirmed_text", "target_language",
                                                                 "source_hash"};
constexpr std::array<std::string_view, 3> intent_columns = {"center_id", "agent_id", "enabled"};
constexpr std::array<std::string_view, 3> application_columns = {"center_id", "agent_id", "applied_artifact_hash"};
constexpr std::array<std::string_view, 7> entry_columns = {
    "agent_id", "entry_name", "center_id", "entry_path", "expected_target_path", "expected_artifact_hash",
    "entry_identity_json"};
constexpr std::array<std::string_view, 9> check_columns = {
    "center_id", "state", "checked_artifact_hash", "source_revision", "observed_content_hash", "read_token_json",
    "confirmation", "error_code", "checked_at"};
constexpr std::array<std::string_view, 6> version_columns = {"id", "center_id", "artifact_hash", "git_revision",
                                                             "reason", "created_at"};
constexpr std::array<std::string_view, 2> origin_columns = {"center_id", "item_id"};

// In the order of restoring: the skill first, the rows that refer to it after.
const std::array<TableColumns, 7> skill_tables = {{
    {"centers", "id", centers_columns},
    {"center_description_translations", "center_id", translation_columns},
    {"agent_skill_intents", "center_id", intent_columns},
    {"agent_applications", "center_id", application_columns},
    {"managed_entries", "center_id", entry_columns},
    {"source_checks", "center_id", check_columns},
    {"content_versions", "center_id", version_columns},
}};
// Kept apart from skill_tables because its key is the item and not the skill, and because it is
// captured even when the skill's own rows are not.
const TableColumns origins_table{"origins", "item_id", origin_columns};

// For origin_columns the result is "center_id, item_id"; the same text serves the SELECT and the
// INSERT.
std::string column_list(const TableColumns& table) {
  std::string list;
  for (std::string_view column : table.columns) {
    if (!list.empty()) list += ", ";
    list += column;
  }
  return list;
}

// Goes by the type of the stored value and not by the declared column type, so an integer returns
// as an integer and NULL as null. Whatever is left, blobs included, is read as text.
nlohmann::ordered_json column_value(const sqlite::Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return statement.column_int64(column);
    case SQLITE_FLOAT:
      return statement.column_double(column);
    default:
      return statement.column_text(column);
  }
}

// Reads the rows of one table for one key as an array of objects. The optional second condition
// names a further column and its value; capture uses it to narrow origins to one skill.
base::Result<nlohmann::ordered_json, sqlite::SqliteFailure> rows_of(Connection& connection, const TableColumns& table,
                                                                    std::string_view key,
                                                                    std::string_view extra_condition = {},
                                                                    std::string_view extra = {}) {
  // For origins with the extra condition the text becomes "SELECT center_id, item_id FROM origins
  // WHERE item_id = ?1 AND center_id = ?2 ORDER BY rowid".
  std::string sql = "SELECT " + column_list(table) + " FROM " + std::string(table.table) + " WHERE " +
                    std::string(table.key_column) + " = ?1";
  if (!extra_condition.empty()) sql += " AND " + std::string(extra_condition) + " = ?2";
  // Keeps the rows in rowid order, and insert_rows writes them back in that order. A table
  // declared WITHOUT ROWID could not be read this way.
  sql += " ORDER BY rowid";
  ORVANE_TRY(statement, connection.prepare(sql));
  statement->bind(1, key);
  if (!extra_condition.empty()) statement->bind(2, extra);
  // Made an array from the start, so a table without matching rows is stored as [] and not as
  // null, which insert_rows would refuse.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  while (true) {
    ORVANE_TRY(row, statement->step());
    if (!*row) break;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (std::size_t column = 0; column < table.columns.size(); ++column)
      record[std::string(table.columns[column])] = column_value(*statement, static_cast<int>(column));
    rows.push_back(std::move(record));
  }
  return rows;
}

// Inserts the rows of one table with a single prepared statement. A malformed record stops the
// loop after earlier rows have gone in, so the caller needs a transaction to discard those on
// failure.
base::Result<void, LibraryError> insert_rows(Connection& connection, const TableColumns& table,
                                             const nlohmann::json& rows) {
  if (!rows.is_array())
    return std::unexpected(LibraryFailure::repository("invalid removed rows of " + std::string(table.table)));
  // Two columns give "?1, ?2", numbered to match the bind index used in the loop below.
  std::string placeholders;
  for (std::size_t column = 1; column <= table.columns.size(); ++column)
    placeholders += (column > 1 ? ", ?" : "?") + std::to_string(column);
  // A skill row that exists again is kept (as a plain undo would keep it); skill intents are
  // written over, as the journal's own intents are.
  std::string sql = std::string(table.table == "centers" ? "INSERT OR IGNORE INTO " : "INSERT INTO ") +
                    std::string(table.table) + " (" + column_list(table) + ") VALUES (" + placeholders + ")";
  if (table.table == "agent_skill_intents") sql += " ON CONFLICT(center_id, agent_id) DO UPDATE SET enabled=excluded.enabled";
  ORVANE_TRY(statement, Sql::prepare(connection, sql));
  for (const nlohmann::json& record : rows) {
    if (!record.is_object())
      return std::unexpected(LibraryFailure::repository("invalid removed row of " + std::string(table.table)));
    // A statement that has been stepped must be reset before it can take new values. Clearing the
    // bindings as well keeps the previous record's values out of this one.
    statement->reset();
    statement->clear_bindings();
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      const int index = static_cast<int>(column) + 1;
      auto value = record.find(std::string(table.columns[column]));
      // A missing column binds NULL just like an explicit null, and the table's constraints decide
      // whether that is accepted. The integer test comes before the float test and also covers
      // unsigned numbers, the form in which nlohmann parses non-negative integers. Booleans,
      // arrays and objects are refused.
      if (value == record.end() || value->is_null())
        statement->bind_null(index);
      else if (value->is_string())
        statement->bind(index, value->get<std::string>());
      else if (value->is_number_integer())
        statement->bind(index, value->get<std::int64_t>());
      else if (value->is_number_float())
        statement->bind(index, value->get<double>());
      else
        return std::unexpected(LibraryFailure::repository("invalid removed value of " + std::string(table.table)));
    }
    ORVANE_TRY_VOID(Sql::run(*statement));
  }
  return {};
}

}  // namespace

base::Result<nlohmann::ordered_json, sqlite::SqliteFailure> capture(Connection& connection, std::string_view center_id,
                                                                    std::string_view item_id, bool with_center) {
  nlohmann::ordered_json captured = nlohmann::ordered_json::object();
  {
    // An item without a decision is stored as an explicit null, so the member is present in either
    // case.
    ORVANE_TRY(statement, connection.prepare("SELECT decision FROM decisions WHERE item_id = ?1"));
    ORVANE_TRY(row, statement->bind(1, item_id).step());
    captured["decision"] = *row ? nlohmann::ordered_json(statement->column_text(0)) : nlohmann::ordered_json(nullptr);
  }
  // Without the center the result holds just the decision and the origin, and restore passes over
  // the tables that are absent.
  if (with_center) {
    for (const TableColumns& table : skill_tables) {
      ORVANE_TRY(rows, rows_of(connection, table, center_id));
      captured[std::string(table.table)] = std::move(*rows);
    }
  }
  // Matches item and skill together, so links from the same item to other skills stay out of the
  // capture.
  ORVANE_TRY(origin, rows_of(connection, origins_table, item_id, "center_id", center_id));
  captured[std::string(origins_table.table)] = std::move(*origin);
  return captured;
}

base::Result<void, LibraryError> restore(Connection& connection, const nlohmann::json& captured) {
  if (!captured.is_object()) return std::unexpected(LibraryFailure::repository("invalid removed rows"));
  // The insert order comes from skill_tables and not from the order of the JSON members, so it
  // holds even if the payload was reordered when it was parsed.
  for (const TableColumns& table : skill_tables) {
    auto rows = captured.find(std::string(table.table));
    if (rows == captured.end()) continue;
    ORVANE_TRY_VOID(insert_rows(connection, table, *rows));
  }
  // Origins go last because such a row names a center. If the capture left the center out, that
  // center must still be in the database.
  if (auto rows = captured.find(std::string(origins_table.table)); rows != captured.end())
    ORVANE_TRY_VOID(insert_rows(connection, origins_table, *rows));
  return {};
}

}  // namespace orvane::persistence::lifecycle::library::removed_rows
