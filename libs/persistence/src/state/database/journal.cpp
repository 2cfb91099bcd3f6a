/*
 * Keeps the journal of mutations in the `mutations` table: a row is inserted as prepared, moved on
 * by state updates, and read back by id or in lists of the rows still open. The functions work on
 * the connection they are given and begin no transaction, so making several calls take effect
 * together is up to the caller. The state and kind names are also spelled out inside the SQL text,
 * which has to change together with them.
 */
#include "orvane/persistence/state/journal.hpp"

#include <algorithm>
#include <string>

#include "orvane/base/try.hpp"
#include "state/database/schema_sql.hpp"

namespace orvane::persistence::state {

std::string_view to_string(JournalState state) {
  switch (state) {
    case JournalState::Prepared: return "prepared";
    case JournalState::Committed: return "committed";
    case JournalState::Completed: return "completed";
    case JournalState::RolledBack: return "rolled_back";
  }
  // Reached only by a value that none of the cases names.
  return "prepared";
}

// The match is exact and case-sensitive. Other text, the empty one included, gives none instead of
// falling back to a state as `to_string` does.
std::optional<JournalState> parse_journal_state(std::string_view text) {
  if (text == "prepared") return JournalState::Prepared;
  if (text == "committed") return JournalState::Committed;
  if (text == "completed") return JournalState::Completed;
  if (text == "rolled_back") return JournalState::RolledBack;
  return std::nullopt;
}

namespace journal_kind {

bool is_known(std::string_view kind) { return std::ranges::find(all, kind) != all.end(); }

// The SQL in `unsettled_rows` lists the same eight kinds. A kind added only here would never have
// its completed rows selected there.
bool has_completed_cleanup(std::string_view kind) {
  return kind == set_skill_applications || kind == configure_subagents || kind == sync_skill ||
         kind == restore_skill || kind == preserve_source_conflict || kind == resolve_agent_conflict ||
         kind == restore_agent_original || kind == import_account_snapshot;
}

}  // namespace journal_kind

namespace journal {

base::Result<void, sqlite::SqliteFailure> insert_prepared(sqlite::Connection& connection, std::string_view id,
                                                          std::string_view kind, std::string_view payload) {
  ORVANE_TRY(statement,
             connection.prepare("INSERT INTO mutations(id, kind, state, payload) VALUES(?1, ?2, 'prepared', ?3)"));
  statement->bind(1, id).bind(2, kind).bind(3, payload);
  return statement->run();
}

// The expected state is part of the WHERE clause, so the test and the change are one statement.
// Advancing from prepared to committed leaves a row that is already completed untouched and
// answers false. False does not tell a missing id from another kind or another state.
base::Result<bool, sqlite::SqliteFailure> advance(sqlite::Connection& connection, std::string_view id,
                                                  std::string_view kind, JournalState from, JournalState to) {
  ORVANE_TRY(statement,
             connection.prepare("UPDATE mutations SET state = ?1 WHERE id = ?2 AND kind = ?3 AND state = ?4"));
  statement->bind(1, to_string(to)).bind(2, id).bind(3, kind).bind(4, to_string(from));
  ORVANE_TRY_VOID(statement->run());
  // Asked directly after the run, because a later writing statement on this connection would
  // replace the count.
  return connection.changes() > 0;
}

// Sets the state whatever it was before. SQLite counts matched rows even if the value stays the
// same, so setting completed twice answers true both times; false means that no row has this id
// and kind.
base::Result<bool, sqlite::SqliteFailure> set_state(sqlite::Connection& connection, std::string_view id,
                                                    std::string_view kind, JournalState to) {
  ORVANE_TRY(statement, connection.prepare("UPDATE mutations SET state=?1 WHERE id=?2 AND kind=?3"));
  statement->bind(1, to_string(to)).bind(2, id).bind(3, kind);
  ORVANE_TRY_VOID(statement->run());
  return connection.changes() > 0;
}

// The state is not looked at, so the payload of a completed row can be replaced too.
base::Result<bool, sqlite::SqliteFailure> update_payload(sqlite::Connection& connection, std::string_view id,
                                                         std::string_view kind, std::string_view payload) {
  ORVANE_TRY(statement, connection.prepare("UPDATE mutations SET payload = ?1 WHERE id = ?2 AND kind = ?3"));
  statement->bind(1, payload).bind(2, id).bind(3, kind);
  ORVANE_TRY_VOID(statement->run());
  return connection.changes() > 0;
}

namespace {
// Columns are read by position, so each selection passed here must name id, kind, state and
// payload in this order. A failing step returns the failure and drops the rows gathered so far.
base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> collect(sqlite::Statement& statement) {
  std::vector<JournalRow> rows;
  while (true) {
    ORVANE_TRY(row, statement.step());
    if (!*row) return rows;
    rows.push_back({statement.column_text(0), statement.column_text(1), statement.column_text(2),
                    statement.column_text(3)});
  }
}
}  // namespace

base::Result<std::optional<JournalRow>, sqlite::SqliteFailure> find(sqlite::Connection& connection,
                                                                    std::string_view id) {
  ORVANE_TRY(statement, connection.prepare("SELECT id, kind, state, payload FROM mutations WHERE id = ?1"));
  statement->bind(1, id);
  ORVANE_TRY(rows, collect(*statement));
  // An unknown id is a success holding no row, which callers can tell apart from a failed read.
  if (rows->empty()) return std::optional<JournalRow>();
  return std::optional<JournalRow>(std::move(rows->front()));
}

// Prepared or committed rows (prepared only for "ingest").
constexpr std::string_view unfinished_condition =
    "(kind = 'ingest' AND state = 'prepared')"
    " OR (kind = 'remove_managed' AND state IN ('prepared', 'committed'))"
    " OR (kind IN ('enable_skill', 'disable_skill', 'repair_skill', 'sync_skill', 'restore_skill', 'remove_skill',"
    " 'preserve_source_conflict', 'set_skill_applications', 'configure_subagents', 'resolve_agent_conflict',"
    " 'restore_agent_original', 'import_account_snapshot') AND state IN ('prepared', 'committed'))";

namespace {
// The rows that are not settled ingests, as the index of open rows holds them: naming its condition
// lets the selection read that index (where it is missing, the table) and skip the settled ingests
// the journal keeps. The few rows kept are put in id order here, ids compared byte by byte as
// SQLite's own ordering does.
std::string open_rows_where(std::string_view condition) {
  // The parentheses matter: the conditions passed in join alternatives with OR, which binds weaker
  // than AND. Without them only the first alternative would be limited to open rows.
  return "SELECT id, kind, state, payload FROM mutations WHERE " + std::string(schema::sql::journal_open_condition) +
         " AND (" + std::string(condition) + ")";
}

base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> in_id_order(
    base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> rows) {
  // Ids are ordered as text, so "a10" comes before "a9". A failure passes through as it is.
  if (rows) std::ranges::sort(*rows, {}, &JournalRow::id);
  return rows;
}
}  // namespace

// Adds to the unfinished rows the completed ones whose kind may still have clean-up to do. A
// completed 'sync_skill' row is listed here but not by `unfinished_rows`; a completed
// 'enable_skill' row is in neither list.
base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> unsettled_rows(sqlite::Connection& connection) {
  ORVANE_TRY(statement, connection.prepare(open_rows_where(
      std::string(unfinished_condition) +
      " OR (kind IN ('set_skill_applications', 'configure_subagents', 'sync_skill', 'restore_skill',"
      " 'preserve_source_conflict', 'resolve_agent_conflict', 'restore_agent_original', 'import_account_snapshot')"
      " AND state = 'completed')")));
  return in_id_order(collect(*statement));
}

base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> unfinished_rows(sqlite::Connection& connection) {
  ORVANE_TRY(statement, connection.prepare(open_rows_where(unfinished_condition)));
  return in_id_order(collect(*statement));
}

}  // namespace journal
}  // namespace orvane::persistence::state
