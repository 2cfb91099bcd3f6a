/*
 * Shrinks the payloads that committed ingests keep in the mutations table, then shrinks the file
 * itself. Settling looks for rows that still carry an artifact, takes the write lock and replaces
 * each readable one by delete and insert, all in one transaction. The emptied pages stay in the
 * file until a rebuild, which has to come after that commit.
 */
#include "state/database/settled_journal.hpp"

#include <string>
#include <utility>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "state/database/database_checks.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::state::settled_journal {
namespace {

using sqlite::Connection;
using sqlite::SqliteFailure;

// A settled row has no staged artifact: every prepared record has one (its reader requires it).
constexpr std::string_view unsettled_ingests =
    "SELECT id, payload FROM mutations WHERE kind = 'ingest' AND state = 'committed'"
    " AND json_valid(payload) AND json_type(payload, '$.artifact') IS NOT NULL";

base::Result<bool, SqliteFailure> rewrite(Connection& connection) {
  // Collected before any write: settling deletes and reinserts rows in the very table the query
  // walks, so the inner scope ends the query first.
  std::vector<std::pair<std::string, std::string>> settled;
  {
    ORVANE_TRY(rows, connection.prepare(unsettled_ingests));
    while (true) {
      ORVANE_TRY(row, rows->step());
      if (!*row) break;
      auto center = library::read_settled_ingest(rows->column_text(1));
      if (!center) continue;
      auto payload = library::write_settled_ingest(*center);
      if (payload) settled.emplace_back(rows->column_text(0), std::move(*payload));
    }
  }
  for (const auto& [id, payload] : settled) ORVANE_TRY_VOID(settle_ingest_row(connection, id, payload));
  return !settled.empty();
}

}  // namespace

// Delete and insert are separate statements, so the caller must hold a transaction, or a failed
// insert would lose the row.
base::Result<bool, SqliteFailure> settle_ingest_row(Connection& connection, std::string_view id,
                                                    std::string_view payload) {
  ORVANE_TRY(statement, connection.prepare("SELECT rowid FROM mutations WHERE id = ?1"));
  statement->bind(1, id);
  ORVANE_TRY(row, statement->step());
  if (!*row) return false;
  const std::int64_t rowid = statement->column_int64(0);
  ORVANE_TRY_VOID(connection.run("DELETE FROM mutations WHERE rowid = ?1", rowid));
  ORVANE_TRY_VOID(connection.run(
      "INSERT INTO mutations (rowid, id, kind, state, payload) VALUES (?1, ?2, 'ingest', 'committed', ?3)", rowid, id,
      payload));
  return true;
}

base::Result<bool, SqliteFailure> settle_ingests(Connection& connection) {
  // Read first, outside the write lock: an opening of a database already settled writes nothing.
  {
    ORVANE_TRY(probe, connection.prepare("SELECT EXISTS(" + std::string(unsettled_ingests) + ")"));
    ORVANE_TRY(row, probe->step());
    if (!*row || probe->column_int64(0) == 0) return false;
  }
  ORVANE_TRY_VOID(detail::begin_immediate(connection));
  // Selects the rows again under the lock, so one that another connection settled since the probe
  // is not rewritten.
  auto rewritten = rewrite(connection);
  if (!rewritten) {
    detail::rollback_if_open(connection);
    return rewritten;
  }
  // A failed commit rolls back by itself, so no rollback is needed here.
  ORVANE_TRY_VOID(detail::commit(connection));
  return *rewritten;
}

bool holds_free_pages(Connection& connection) {
  const auto free = database_checks::integer_pragma(connection, "freelist_count");
  const auto pages = database_checks::integer_pragma(connection, "page_count");
  // With 1,024 pages, 256 free ones are enough (256 * 4 = 1,024); with 1,000 pages, 250 are a
  // quarter but below the floor.
  return free && pages && *free >= free_page_floor && *free * 4 >= *pages;
}

base::Result<void, SqliteFailure> give_back_free_pages(Connection& connection) {
  ORVANE_TRY_VOID(connection.execute("VACUUM"));
  // The rebuild went through the log: the whole file, which every first opening would index.
  return connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace orvane::persistence::state::settled_journal
