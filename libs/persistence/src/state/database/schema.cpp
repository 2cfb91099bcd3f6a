/*
 * Creates the state database's schema and checks an existing database against it. Creation runs
 * the texts of schema_sql.hpp on one connection, from the one that begins the transaction to the
 * one that commits it, with the preferences table and its row made in between. Checking changes
 * nothing: it compiles a SELECT per probe, looks up one index by name, then reads the stored skill
 * names and the key of `origins`. The index added later has its own test and creation step, so a
 * database without it still passes the check. Each function returns the first failure it meets.
 */
#include "state/database/schema.hpp"

#include <set>
#include <string>

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "state/database/schema_sql.hpp"

namespace orvane::persistence::state::schema {
namespace {

using sqlite::SqliteFailure;

// One SELECT that must compile. `sources` has two entries, and both must pass.
struct Probe {
  std::string_view table;
  // Pasted into the SELECT as written. The names stay unquoted because SQLite may take an unknown
  // double-quoted name for a string, and the probe would then pass without the column.
  std::string_view columns;
};

// The column probes of the check, in their order.
constexpr Probe probes[] = {
    {"sync_baselines", "binding_sha256, scope_sha256, generation, state_json"},
    {"sync_generations", "scope_sha256, binding_json"},
    {"sync_generation_observations", "scope_sha256, generation, binding_json"},
    {"source_description_inputs", "source_id, input_text, source_revision"},
    {"source_descriptions", "item_id, draft_text, confirmed_text, revision"},
    {"source_description_memory", "source_hash, source_text, target_language, translated_text"},
    {"source_description_operations", "id, payload_json, owner_id, lease_until_ms, cancel_requested"},
    {"source_description_claims", "item_id, target_language, operation_id"},
    {"desktop_preferences", "id, revision, overrides_json"},
    {"subagents", "id, name, normalized_name, description, role_prompt, revision"},
    {"subagent_skills", "subagent_id, skill_kind, skill_name_key"},
    {"subagent_installations", "subagent_id, agent_id, configuration_json"},
    {"sources",
     "id, provider_id, provider_key, name, locator, revision, provider_state_json, metadata_json, status, "
     "last_error_code, last_error_message, present"},
    {"sources", "portable_configuration_json"},
    {"items", "id, source_id, kind, name, relative_path, description, content_hash, read_token_json, present"},
    {"decisions", "item_id, decision"},
    {"candidate_description_translations",
     "item_id, draft_text, draft_target_language, draft_source_hash, draft_agent_id, confirmed_text, "
     "confirmed_target_language, confirmed_source_hash, confirmed_agent_id, confirmed_at, revision"},
    {"description_translation_memory", "source_hash, source_text, target_language, translated_text, confirmed_at"},
    {"description_translation_operations", "id, payload_json, owner_id, lease_until_ms, cancel_requested"},
    {"description_translation_claims", "item_id, target_language, operation_id"},
    {"centers", "id, kind, name, normalized_name, artifact_hash"},
    {"center_description_translations", "center_id, confirmed_text, target_language, source_hash"},
    {"origins", "center_id, item_id"},
    {"agent_applications", "center_id, agent_id, applied_artifact_hash"},
    {"agent_skill_intents", "center_id, agent_id, enabled"},
    {"account_agents", "agent_id"},
    {"managed_entries",
     "agent_id, entry_name, center_id, entry_path, expected_target_path, expected_artifact_hash, entry_identity_json"},
    {"agent_original_contents", "id, center_id, agent_id, record_json, created_at"},
    {"source_checks",
     "center_id, state, checked_artifact_hash, source_revision, observed_content_hash, read_token_json, "
     "confirmation, error_code, checked_at"},
    {"content_versions", "id, center_id, artifact_hash, git_revision, reason, created_at"},
    {"mutations", "id, kind, state, payload"},
    {"source_operations",
     "id, kind, state, provider_id, source_id, targets_json, message, diagnostics_json, processed, "
     "check_result_json, cancellable, cancel_requested"},
};

SqliteFailure invalid_schema(std::string what) { return SqliteFailure::invalid_query("invalid state schema: " + what); }

// Looks the index up by name alone, so one of the same name over other columns counts as present.
// True when the query yields a row, false when it yields none.
base::Result<bool, sqlite::SqliteFailure> index_present(sqlite::Connection& connection, std::string_view name) {
  ORVANE_TRY(index, connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1"));
  index->bind(1, name);
  return index->step();
}

}  // namespace

// Kept by hand beside the SQL: a table added there needs its entry here and a probe above. The
// list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string_view>& table_names() {
  static const std::vector<std::string_view> names = {
      "sources", "items", "candidate_description_translations", "description_translation_memory",
      "source_description_inputs", "source_descriptions", "source_description_memory",
      "source_description_operations", "source_description_claims", "description_translation_operations",
      "description_translation_claims", "decisions", "centers", "center_description_translations", "origins",
      "agent_applications", "agent_skill_intents", "account_agents", "managed_entries", "agent_original_contents",
      "source_checks", "content_versions", "mutations", "source_operations", "subagents", "subagent_skills",
      "subagent_installations", "desktop_preferences", "sync_baselines", "sync_generations",
      "sync_generation_observations"};
  return names;
}

// Lists the indexes created by name. Those SQLite makes itself for PRIMARY KEY and UNIQUE
// constraints are in `sqlite_master` too, but not here.
const std::vector<std::string_view>& index_names() {
  static const std::vector<std::string_view> names = {
      "sources_provider_present",       "items_source_present",          "centers_kind_normalized_name",
      "centers_skill_normalized_name",  "agent_original_contents_target", "content_versions_center_time",
      "sync_baselines_scope_generation", "mutations_open"};
  return names;
}

// The connection must not be in a transaction already, as SQLite refuses a nested BEGIN. After a
// failure the transaction is still open, and the caller has to roll it back or close the
// connection.
base::Result<void, sqlite::SqliteFailure> create(sqlite::Connection& connection) {
  // Each step stops the creation at its first failure; the open transaction is then never
  // committed, so a database is either complete at version 1 or holds nothing of it.
  ORVANE_TRY_VOID(connection.execute(sql::main_tables));
  ORVANE_TRY_VOID(connection.execute(sql::subagent_tables));
  ORVANE_TRY_VOID(settings::create(connection));
  ORVANE_TRY_VOID(connection.execute(sql::sync_tables));
  ORVANE_TRY_VOID(connection.execute(sql::later_indexes));
  return connection.execute(sql::finish);
}

// Asks for the one index that `later_indexes` creates. Another index added to that text must be
// looked up here too, or databases without it would go unnoticed.
base::Result<bool, sqlite::SqliteFailure> lacks_later_indexes(sqlite::Connection& connection) {
  ORVANE_TRY(found, index_present(connection, "mutations_open"));
  return !*found;
}

// Starts no transaction of its own, and may be repeated, since the text skips an index that
// exists.
base::Result<void, sqlite::SqliteFailure> add_later_indexes(sqlite::Connection& connection) {
  return connection.execute(sql::later_indexes);
}

base::Result<void, sqlite::SqliteFailure> validate(sqlite::Connection& connection) {
  for (const Probe& probe : probes) {
    const std::string text = "SELECT " + std::string(probe.columns) + " FROM " + std::string(probe.table) + " LIMIT 0";
    // Preparing is enough: SQLite resolves the table and column names when it compiles, so a
    // missing one fails here and no row is read.
    ORVANE_TRY_VOID(connection.prepare(text));
  }

  ORVANE_TRY(found, index_present(connection, "centers_skill_normalized_name"));
  if (!*found) return std::unexpected(invalid_schema("index centers_skill_normalized_name is missing"));

  // The rows are read although an index should keep the keys unique, because the lookup above
  // proves only that index's name. The order by id makes the same bad row the one reported each
  // time.
  ORVANE_TRY(centers, connection.prepare("SELECT name, normalized_name FROM centers WHERE kind = 'skill' ORDER BY id"));
  std::set<std::string> seen;
  while (true) {
    ORVANE_TRY(row, centers->step());
    if (!*row) break;
    const std::string stored = centers->column_text(1);
    // The key is computed again from the name, so a row whose name was changed without its key is
    // refused, as is one keyed by another rule.
    if (content_contracts::name_key(centers->column_text(0)) != stored)
      return std::unexpected(invalid_schema("a skill's normalized name is not the key of its name"));
    if (!seen.insert(stored).second) return std::unexpected(invalid_schema("two skills share a normalized name"));
  }
  return validate_origin_key(connection);
}

// Expects exactly two columns, in this order, with their places in the primary key. PRIMARY KEY
// (item_id, center_id) would give center_id 2 and item_id 1 and be refused. A missing table yields
// no rows, and the empty list fails the same comparison.
base::Result<void, sqlite::SqliteFailure> validate_origin_key(sqlite::Connection& connection) {
  ORVANE_TRY(info, connection.prepare("PRAGMA table_info(origins)"));
  std::vector<std::pair<std::string, std::int64_t>> columns;
  while (true) {
    ORVANE_TRY(row, info->step());
    if (!*row) break;
    // In `table_info`, column 1 is the name and column 5 the place in the primary key, counted
    // from 1, with 0 for a column outside it.
    columns.emplace_back(info->column_text(1), info->column_int64(5));
  }
  const std::vector<std::pair<std::string, std::int64_t>> expected = {{"center_id", 1}, {"item_id", 2}};
  if (columns != expected) return std::unexpected(invalid_schema("origins has another primary key"));
  return {};
}

}  // namespace orvane::persistence::state::schema

namespace orvane::persistence::state::settings {

// Runs inside the transaction `schema::create` has open. Called alone, the table and its row would
// be committed separately.
base::Result<void, sqlite::SqliteFailure> create(sqlite::Connection& connection) {
  ORVANE_TRY_VOID(connection.execute(schema::sql::preferences_table));
  ORVANE_TRY(insert, connection.prepare(schema::sql::default_preferences_row));
  // The default overrides: every member absent.
  insert->bind(1, std::string_view("{}"));
  return insert->run();
}

}  // namespace orvane::persistence::state::settings
