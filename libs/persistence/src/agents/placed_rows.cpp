/*
 * Records applications that have been placed by writing three tables: the applied artifact, the
 * managed entry with its identity, and the enabled intent. Records are cut into chunks, and each
 * chunk becomes one insert of many rows per table, with existing rows updated in place. The texts
 * of a chunk are prepared before its first statement, so a record that cannot be written stops the
 * chunk before any of its rows are. Chunks run in order and the first failure ends the work;
 * earlier chunks have run by then, so undoing them is left to the caller.
 */
#include "agents/placed_rows.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "agents/application_rows.hpp"
#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::agents {

namespace {

// Rows per statement: 448 parameters at most, far under SQLite's limit.
constexpr std::size_t rows_per_statement = 64;

// "INSERT INTO <head> VALUES (?, ...), ... <tail>" with `rows` groups of `columns` parameters.
std::string many_rows(std::string_view head, std::size_t columns, std::size_t rows, std::string_view tail) {
  // With 3 columns and 2 rows this gives "INSERT INTO <head> VALUES (?, ?, ?), (?, ?, ?) <tail>".
  // At least one row is needed, as SQL does not accept an empty VALUES list.
  std::string group = "(";
  for (std::size_t column = 0; column < columns; ++column) group += column == 0 ? "?" : ", ?";
  group += ")";
  std::string sql = "INSERT INTO " + std::string(head) + " VALUES ";
  for (std::size_t row = 0; row < rows; ++row) {
    if (row > 0) sql += ", ";
    sql += group;
  }
  return sql + " " + std::string(tail);
}

// Each head fixes the column order that the binding code must follow, and its number of columns
// must match the count passed to `run_rows`. In the tails, `excluded` is SQLite's name for the row
// that was about to be inserted.
constexpr std::string_view applications_head = "agent_applications(center_id, agent_id, applied_artifact_hash)";
constexpr std::string_view applications_tail =
    "ON CONFLICT(center_id, agent_id) DO UPDATE SET applied_artifact_hash = excluded.applied_artifact_hash";
constexpr std::string_view entries_head =
    "managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path, expected_artifact_hash,"
    " entry_identity_json)";
// The key columns are not set, since they are equal by definition of the conflict. A clash on some
// other unique constraint is not covered and would still fail the statement.
constexpr std::string_view entries_tail =
    "ON CONFLICT(center_id, agent_id) DO UPDATE SET entry_name = excluded.entry_name,"
    " entry_path = excluded.entry_path, expected_target_path = excluded.expected_target_path,"
    " expected_artifact_hash = excluded.expected_artifact_hash, entry_identity_json = excluded.entry_identity_json";
constexpr std::string_view intents_head = "agent_skill_intents(center_id, agent_id, enabled)";
constexpr std::string_view intents_tail = "ON CONFLICT(center_id, agent_id) DO UPDATE SET enabled = excluded.enabled";

// The texts one chunk binds, kept alive until its statements have run.
struct ChunkTexts {
  std::vector<std::string> entries;
  std::vector<std::string> targets;
  std::vector<std::string> identities;
};

// The three vectors run parallel to the chunk: position i in each belongs to record i.
base::Result<ChunkTexts, AgentsError> texts_of(std::span<const ApplicationMutation> chunk) {
  ChunkTexts texts;
  for (const auto& record : chunk) {
    // An entry without an identity cannot be recorded as managed, so the caller is told that
    // recovery is required.
    if (!record.entry_identity) return std::unexpected(application_code(agent_applications::application_recovery_required_code));
    ORVANE_TRY(entry, recovery::path_string(record.entry_path));
    ORVANE_TRY(target, recovery::path_string(record.target_path));
    texts.entries.push_back(std::move(*entry));
    texts.targets.push_back(std::move(*target));
    texts.identities.push_back(state::links::to_json_text(*record.entry_identity));
  }
  return texts;
}

template <class Bind>
base::Result<void, AgentsError> run_rows(sqlite::Connection& connection, std::string_view head, std::size_t columns,
                                         std::size_t rows, std::string_view tail, Bind&& bind) {
  ORVANE_TRY(statement, Sql::prepare(connection, many_rows(head, columns, rows, tail)));
  // SQLite numbers parameters from 1, so with 7 columns row 0 starts at 1, row 1 at 8 and row 63
  // at 442.
  for (std::size_t row = 0; row < rows; ++row) bind(*statement, static_cast<int>(row * columns) + 1, row);
  ORVANE_TRY_VOID(Sql::run(*statement));
  return {};
}

base::Result<void, AgentsError> write_chunk(sqlite::Connection& connection,
                                            std::span<const ApplicationMutation> chunk) {
  // Has to stay in scope until the entries statement has run, because the binds below refer to its
  // strings.
  ORVANE_TRY(texts, texts_of(chunk));
  const std::size_t rows = chunk.size();
  ORVANE_TRY_VOID(run_rows(connection, applications_head, 3, rows, applications_tail,
                           [&](sqlite::Statement& s, int at, std::size_t row) {
                             const auto& record = chunk[row];
                             s.bind(at, record.center_id).bind(at + 1, record.agent_id).bind(at + 2, record.artifact_hash);
                           }));
  ORVANE_TRY_VOID(run_rows(connection, entries_head, 7, rows, entries_tail, [&](sqlite::Statement& s, int at, std::size_t row) {
    const auto& record = chunk[row];
    // The agent comes first in this table, unlike in the other two, where the center does.
    s.bind(at, record.agent_id).bind(at + 1, record.entry_name).bind(at + 2, record.center_id);
    s.bind(at + 3, texts->entries[row]).bind(at + 4, texts->targets[row]).bind(at + 5, record.artifact_hash);
    s.bind(at + 6, texts->identities[row]);
  }));
  return run_rows(connection, intents_head, 3, rows, intents_tail, [&](sqlite::Statement& s, int at, std::size_t row) {
    const auto& record = chunk[row];
    // A placed application is by that fact wanted, so its intent is switched on even if a row with
    // false was there.
    s.bind(at, record.center_id).bind(at + 1, record.agent_id).bind(at + 2, true);
  });
}

}  // namespace

base::Result<void, AgentsError> write_placed_applications(sqlite::Connection& connection,
                                                          std::span<const ApplicationMutation> records) {
  // 150 records give chunks of 64, 64 and 22. No records means no statement and success. When a
  // key occurs twice, the later record wins, as its row updates the earlier one.
  for (std::size_t start = 0; start < records.size(); start += rows_per_statement)
    ORVANE_TRY_VOID(write_chunk(connection, records.subspan(start, std::min(rows_per_statement, records.size() - start))));
  return {};
}

}  // namespace orvane::persistence::agents
