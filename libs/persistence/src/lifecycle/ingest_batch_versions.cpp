// The version steps of ingest for a batch of prepared rows: the rows read under one lock, the
// versions written and the refs moved by one ledger call each, the rows updated in one unit of
// work. The records are those of the one-row steps.

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "state/records/center_rows.hpp"
#include "lifecycle/library_statements.hpp"

namespace orvane::persistence::lifecycle::library {
namespace {

using sqlite::Connection;

// Pairs a journal row's id with its parsed payload, so that a changed record can be written back
// to the row it was read from.
struct BatchRow {
  std::string operation_id;
  PreparedIngest ingest;
};

// The prepared ingest rows in the order of the ids; "Query returned no rows" for a missing one.
base::Result<std::vector<BatchRow>, LibraryError> prepared_rows(Connection& connection,
                                                                std::span<const std::string> ids, bool only_prepared) {
  // One statement serves the whole batch: it is reset and bound again for each id, which keeps the
  // result in the caller's order.
  ORVANE_TRY(statement, Sql::prepare(connection,
      "SELECT state, payload FROM mutations WHERE id = ?1 AND kind = 'ingest'"));
  std::vector<BatchRow> rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    statement->reset();
    ORVANE_TRY(row, Sql::step(statement->bind(1, id)));
    // With `only_prepared`, a row in another state counts as missing, as in the one-row publish,
    // whose query filters on the state. For a committed row "a", true gives "Query returned no
    // rows" and false gives "operation a is committed" from the check below.
    if (!*row || (only_prepared && statement->column_text(0) != "prepared"))
      return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
    const std::string state = statement->column_text(0);
    if (state != "prepared")
      return std::unexpected(LibraryFailure::repository("operation " + id + " is " + state));
    ORVANE_TRY(ingest, read_prepared_ingest(statement->column_text(1)));
    rows.push_back(BatchRow{id, std::move(*ingest)});
  }
  return rows;
}

// One ledger call takes a single git executable, so each row is compared with the first. An empty
// list gives true without touching `front()`.
bool one_git(const std::vector<BatchRow*>& rows) {
  for (const BatchRow* row : rows) {
    if (row->ingest.git_executable != rows.front()->ingest.git_executable) return false;
  }
  return true;
}

}  // namespace

// Works in three stages: read and sort out the rows under the connection, let the ledger write the
// commits, then store the changed payloads. No journal row is changed until every version has been
// prepared.
base::Result<void, LibraryError> LibraryRepositoryStore::prepare_ingest_versions(
    std::span<const std::string> operation_ids) const {
  const state::StateStore& store = storage_.state_store();
  std::vector<BatchRow> rows;
  std::vector<BatchRow*> versioned;
  {
    ORVANE_TRY(held, store.connection());
    ORVANE_TRY(read, prepared_rows(held->connection(), operation_ids, false));
    rows = std::move(*read);
    ORVANE_TRY(statement, Sql::prepare(held->connection(),
        "SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1)"));
    for (BatchRow& row : rows) {
      if (!row.ingest.git_executable) continue;
      statement->reset();
      ORVANE_TRY(exists, Sql::step(statement->bind(1, row.ingest.center.id)));
      // A center that already has a recorded version gets no new baseline. Clearing both fields
      // also makes the publish step pass this row over.
      if (*exists && statement->column_int64(0) != 0) {
        row.ingest.previous_version_ref.reset();
        row.ingest.version.reset();
      } else {
        // These pointers refer into `rows`, which must not grow or be reassigned from here on.
        versioned.push_back(&row);
      }
    }
  }
  // Up to here only the records in memory have changed, so the base class can take over the whole
  // batch from the ids.
  if (!versioned.empty() && !one_git(versioned)) return LibraryRepository::prepare_ingest_versions(operation_ids);

  if (!versioned.empty()) {
    if (!ledger_) return std::unexpected(LibraryFailure::repository("version ledger is unavailable"));
    std::vector<VersionRequest> requests;
    requests.reserve(versioned.size());
    for (const BatchRow* row : versioned)
      // The batch published every artifact it names just before, each sealed read-only.
      requests.push_back(
          VersionRequest{row->ingest.center, row->ingest.center.artifact_hash, "baseline", std::nullopt, true});
    // git runs without the database lock held.
    ORVANE_TRY(prepared, ledger_->prepare_versions(*versioned.front()->ingest.git_executable, requests));
    // Results are matched to rows by position: entry 0 of the answer belongs to the first request,
    // and so on. The recorded previous ref is the value the publish step later expects to find.
    for (std::size_t index = 0; index < versioned.size(); ++index) {
      versioned[index]->ingest.previous_version_ref = std::move((*prepared)[index].previous_ref);
      versioned[index]->ingest.version = std::move((*prepared)[index].version);
    }
  }

  // Payloads are built before the unit of work opens, so one that cannot be written leaves every
  // row as it was. Rows without git are left out, while rows that had their version cleared are
  // written too.
  std::vector<std::pair<const std::string*, std::string>> payloads;
  for (const BatchRow& row : rows) {
    if (!row.ingest.git_executable) continue;
    ORVANE_TRY(payload, write_prepared_ingest(row.ingest));
    payloads.emplace_back(&row.operation_id, std::move(*payload));
  }
  if (payloads.empty()) return {};
  return store.catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    for (const auto& [id, payload] : payloads) {
      ORVANE_TRY_VOID(Sql::run(connection,
                          "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND kind = 'ingest' AND state = 'prepared'",
                          *id, payload));
      // The connection was released while git ran, so a row may have left the prepared state since
      // it was read. The update then changes 0 rows, and the error undoes the whole unit,
      // including the rows updated before it.
      if (connection.changes() != 1)
        return std::unexpected(LibraryFailure::repository("ingest mutation is no longer prepared"));
    }
    return {};
  });
}

// Moves refs only and leaves the journal rows as they are, still prepared for the commit. It
// relies on the payloads stored by the prepare step, which must come first.
base::Result<void, LibraryError> LibraryRepositoryStore::publish_ingest_versions(
    std::span<const std::string> operation_ids) const {
  std::vector<BatchRow> rows;
  {
    ORVANE_TRY(held, storage_.state_store().connection());
    ORVANE_TRY(read, prepared_rows(held->connection(), operation_ids, true));
    rows = std::move(*read);
  }
  // The ref moves only when git is used and a new version was built.
  std::vector<BatchRow*> moving;
  for (BatchRow& row : rows) {
    if (row.ingest.git_executable && row.ingest.version) moving.push_back(&row);
  }
  // A batch without git, or whose centers all had versions already, succeeds here without needing
  // a ledger.
  if (moving.empty()) return {};
  if (!one_git(moving)) return LibraryRepository::publish_ingest_versions(operation_ids);
  if (!ledger_) return std::unexpected(LibraryFailure::repository("version ledger is unavailable"));
  std::vector<VersionRefMove> moves;
  moves.reserve(moving.size());
  for (const BatchRow* row : moving)
    moves.push_back(VersionRefMove{row->ingest.center.id, row->ingest.previous_version_ref,
                                   row->ingest.version->git_revision});
  ORVANE_TRY(moved, ledger_->finalize_version_refs(*moving.front()->ingest.git_executable, moves));
  return {};
}

}  // namespace orvane::persistence::lifecycle::library
