/*
 * Carries the ingest of library skills through a journal row in `mutations`, from prepared to
 * either committed or rolled back. The normal order is to insert the row, build the baseline
 * version, move the skill's ref and then commit to the catalog tables. The row's payload is what
 * links the steps: each one reads it again by operation id, so nothing has to be kept in memory
 * between calls. Git work happens outside the database units of work, which is why the value of
 * the ref before the move is recorded in the payload and later used to publish or undo it. The
 * batch forms do the same in one unit and fall back to single rows when that unit fails.
 */
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/records/center_rows.hpp"
#include "lifecycle/library_statements.hpp"
#include "state/database/settled_journal.hpp"

namespace orvane::persistence::lifecycle::library {
namespace {

using sqlite::Connection;

// `state` stays empty when the query selected the payload alone; such queries already filter on
// the state in their condition.
struct StoredRow {
  std::string state;
  std::string payload;
};

// One journal row under the given condition; "Query returned no rows" when there is none.
base::Result<std::optional<StoredRow>, LibraryError> select_row(Connection& connection, std::string_view sql,
                                                                std::string_view operation_id) {
  ORVANE_TRY(statement, Sql::prepare(connection, sql));
  ORVANE_TRY(row, Sql::step(statement->bind(1, operation_id)));
  // A missing row is not an error at this level: the caller gets an empty optional and decides.
  // `require_row` turns it into a failure, while the rollback accepts it.
  if (!*row) return std::optional<StoredRow>();
  // Two query shapes are accepted, "state, payload" and "payload" alone, told apart by the number
  // of columns. With two columns the payload is column 1, with one it is column 0, so a new query
  // must keep that order.
  const bool with_state = statement->column_count() == 2;
  StoredRow stored;
  stored.state = with_state ? statement->column_text(0) : std::string();
  stored.payload = statement->column_text(with_state ? 1 : 0);
  return std::optional<StoredRow>(std::move(stored));
}

base::Result<StoredRow, LibraryError> require_row(Connection& connection, std::string_view sql,
                                                  std::string_view operation_id) {
  ORVANE_TRY(row, select_row(connection, sql, operation_id));
  if (!*row) return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
  return std::move(**row);
}

// A read of one journal row under the connection lock alone.
base::Result<std::optional<StoredRow>, LibraryError> read_row(const state::StateStore& store, std::string_view sql,
                                                              std::string_view operation_id) {
  // The connection is held only until this function returns, so callers can go on to run git or
  // open a unit of work without still holding it.
  ORVANE_TRY(held, store.connection());
  return select_row(held->connection(), sql, operation_id);
}

base::Result<PreparedIngest, LibraryError> parse_ingest(std::string_view payload) {
  ORVANE_TRY(ingest, read_prepared_ingest(payload));
  return std::move(*ingest);
}

// The noun brings its own trailing space: "operation " with id "a1" and state "rolled_back" gives
// "operation a1 is rolled_back".
LibraryFailure not_in_state(std::string_view noun, std::string_view operation_id, std::string_view state) {
  return LibraryFailure::repository(std::string(noun) + std::string(operation_id) + " is " + std::string(state));
}

// Writes everything a skill needs in the catalog and settles its journal row, all on the caller's
// connection. It must run inside a unit of work, since a failure in a later statement relies on
// that unit to undo the earlier ones.
base::Result<CenterSnapshot, LibraryError> commit_prepared_ingest(Connection& connection, const PreparedIngest& ingest,
                                                                  std::string_view operation_id) {
  const CenterSnapshot& center = ingest.center;
  // An existing row with this id or name key is kept as it is.
  ORVANE_TRY_VOID(Sql::run(connection,
                      "INSERT OR IGNORE INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES (?1, ?2, "
                      "?3, ?4, ?5)",
                      center.id, "skill", center.name, content_contracts::name_key(center.name), center.artifact_hash));
  // Present only when the version step built a new baseline. Without git, or for a center that
  // already had versions, no row is added here.
  if (const auto& version = ingest.version) {
    ORVANE_TRY_VOID(Sql::run(connection,
                        "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        version->id, version->center_id, version->artifact_hash, version->git_revision,
                        version->reason, version->created_at));
  }
  // A center that already has an origin keeps it; the new item is recorded only when there is none
  // yet.
  ORVANE_TRY_VOID(Sql::run(connection,
                      "INSERT INTO origins (center_id, item_id) SELECT ?1, ?2 WHERE NOT EXISTS (SELECT 1 FROM origins "
                      "WHERE center_id = ?1)",
                      center.id, ingest.origin_item_id));
  ORVANE_TRY_VOID(in_repository(state::skill_metadata::copy_confirmed_to_center(connection, center.id, ingest.origin_item_id)));
  ORVANE_TRY_VOID(mark_managed(connection, ingest.origin_item_id));
  // Settling comes last and replaces the full prepared record with the skill alone, the form
  // `stored_ingest` expects of a committed row.
  ORVANE_TRY(settled, write_settled_ingest(center));
  ORVANE_TRY(found, Sql::of(state::settled_journal::settle_ingest_row(connection, operation_id, *settled)));
  // When there was no row to settle, the error makes the unit of work fail, so the catalog rows
  // written above do not stay behind without a committed journal row.
  if (!*found) return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
  return center;
}

// One journal row of an ingest as it stands, read inside the caller's unit of work: a committed
// row holds its skill alone, any other the whole prepared record.
struct StoredIngest {
  // `prepared` is empty exactly when the state is "committed"; a rolled back row still carries its
  // full record.
  std::string state;
  CenterSnapshot center;
  std::optional<PreparedIngest> prepared;
};

base::Result<StoredIngest, LibraryError> stored_ingest(Connection& connection, std::string_view operation_id) {
  ORVANE_TRY(row, require_row(connection, "SELECT state, payload FROM mutations WHERE id = ?1", operation_id));
  // The payload's format depends on the state, so the state has to be looked at before the payload
  // is parsed.
  if (row->state == "committed") {
    ORVANE_TRY(center, read_settled_ingest(row->payload));
    return StoredIngest{std::move(row->state), std::move(*center), std::nullopt};
  }
  ORVANE_TRY(ingest, parse_ingest(row->payload));
  // The center is copied out first because the whole record is moved into the result on the next
  // line.
  CenterSnapshot center = ingest->center;
  return StoredIngest{std::move(row->state), std::move(center), std::move(*ingest)};
}

// The commit of one read row inside the caller's unit of work.
base::Result<CenterSnapshot, LibraryError> commit_stored(Connection& connection, const StoredIngest& stored,
                                                         std::string_view operation_id) {
  // Committing a second time writes nothing and returns the skill stored by the first commit, so a
  // repeated call is harmless.
  if (stored.state == "committed") return stored.center;
  // This check also guards the dereference below: a row that is "prepared" always has its full
  // record.
  if (stored.state != "prepared") return std::unexpected(not_in_state("operation ", operation_id, stored.state));
  return commit_prepared_ingest(connection, *stored.prepared, operation_id);
}

base::Result<CenterSnapshot, LibraryError> commit_in(Connection& connection, std::string_view operation_id) {
  ORVANE_TRY(stored, stored_ingest(connection, operation_id));
  return commit_stored(connection, *stored, operation_id);
}

}  // namespace

// Inserts the journal row that every later step looks up. The payload is serialized first, so a
// record that cannot be written never opens a unit of work.
base::Result<void, LibraryError> LibraryRepositoryStore::prepare(const PreparedIngest& ingest) const {
  ORVANE_TRY(payload, write_prepared_ingest(ingest));
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    return Sql::run(connection, "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, 'ingest', 'prepared', ?2)",
               ingest.operation_id, *payload);
  });
}

// Builds the baseline version of a skill and stores it in the prepared row. The ref itself does
// not move here; that is left to `publish_ingest_version`, once the payload records both its old
// and its new value.
base::Result<void, LibraryError> LibraryRepositoryStore::prepare_ingest_version(std::string_view operation_id) const {
  const state::StateStore& store = storage_.state_store();
  ORVANE_TRY(row,
             read_row(store, "SELECT state, payload FROM mutations WHERE id = ?1 AND kind = 'ingest'", operation_id));
  if (!*row) return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
  if ((*row)->state != "prepared") return std::unexpected(not_in_state("operation ", operation_id, (*row)->state));
  ORVANE_TRY(ingest, parse_ingest((*row)->payload));
  // An ingest without git has no version to build; the row stays untouched and the step counts as
  // done.
  if (!ingest->git_executable) return {};

  // The flag carries the answer out of the block below, whose end releases the connection before
  // the ledger is called.
  bool has_version = false;
  {
    ORVANE_TRY(held, store.connection());
    ORVANE_TRY(statement, Sql::prepare(held->connection(),
        "SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1)"));
    ORVANE_TRY(exists, Sql::step(statement->bind(1, ingest->center.id)));
    has_version = *exists && statement->column_int64(0) != 0;
  }

  // Only a center's first ingest gets a baseline. Clearing the fields drops whatever an earlier
  // run of this step may have stored, so that neither publish nor rollback touches the ref.
  if (has_version) {
    ingest->previous_version_ref.reset();
    ingest->version.reset();
  } else {
    if (!ledger_) return std::unexpected(LibraryFailure::repository("version ledger is unavailable"));
    // git runs without the database lock held.
    ORVANE_TRY(prepared, ledger_->prepare_version(*ingest->git_executable, ingest->center,
                                                  ingest->center.artifact_hash, "baseline", true, std::nullopt));
    // The ref's value before the move is kept beside the version: publish expects to find it, and
    // rollback restores it.
    ingest->previous_version_ref = std::move(prepared->previous_ref);
    ingest->version = std::move(prepared->version);
  }

  ORVANE_TRY(payload, write_prepared_ingest(*ingest));
  return store.catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    ORVANE_TRY_VOID(Sql::run(connection,
                        "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND kind = 'ingest' AND state = 'prepared'",
                        operation_id, *payload));
    // The row was read before git ran and may have been settled or rolled back since. Then 0 rows
    // change and the step fails; the commit already written stays unreferenced, as no ref was
    // moved.
    if (connection.changes() != 1)
      return std::unexpected(LibraryFailure::repository("ingest mutation is no longer prepared"));
    return {};
  });
}

// Moves the skill's ref from the recorded previous value to the new revision. The journal row is
// not changed, and since the ledger accepts a ref that already holds the new revision, the step
// can be repeated after an interruption.
base::Result<void, LibraryError> LibraryRepositoryStore::publish_ingest_version(std::string_view operation_id) const {
  ORVANE_TRY(row, read_row(storage_.state_store(),
                           "SELECT payload FROM mutations WHERE id = ?1 AND kind = 'ingest' AND state = 'prepared'",
                           operation_id));
  if (!*row) return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
  ORVANE_TRY(ingest, parse_ingest((*row)->payload));
  // The ref moves only when git is used and a new version was built.
  if (!ingest->git_executable || !ingest->version) return {};
  if (!ledger_) return std::unexpected(LibraryFailure::repository("version ledger is unavailable"));
  ORVANE_TRY(moved, ledger_->finalize_version_ref(*ingest->git_executable, ingest->center.id,
                                                  ingest->previous_version_ref, ingest->version->git_revision));
  return {};
}

// Reading the row, writing the catalog and settling the journal share one unit of work, so the
// state that was checked is the state that gets committed.
base::Result<CenterSnapshot, LibraryError> LibraryRepositoryStore::commit(std::string_view operation_id) const {
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<CenterSnapshot, LibraryError> {
    return commit_in(connection, operation_id);
  });
}

// Answers with one result per ingest up to and including the first failure, so the list can be
// shorter than the input. Callers must not expect an entry for the ingests after a failed one.
std::vector<base::Result<void, LibraryError>> LibraryRepositoryStore::prepare_batch(
    std::span<const PreparedIngest> ingests) const {
  std::vector<std::string> payloads;
  std::optional<LibraryFailure> unwritable;
  for (const PreparedIngest& ingest : ingests) {
    auto payload = write_prepared_ingest(ingest);
    if (!payload) {
      // The first record that cannot be serialized ends the batch, but the ones before it are
      // still inserted. With three ingests and the second unwritable, one row is written and the
      // answer holds a success and then the failure, with nothing for the third.
      unwritable = repository_error(payload.error());
      break;
    }
    payloads.push_back(std::move(*payload));
  }
  auto written = storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    for (std::size_t index = 0; index < payloads.size(); ++index)
      ORVANE_TRY_VOID(Sql::run(connection, "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, 'ingest', 'prepared', ?2)",
                          ingests[index].operation_id, payloads[index]));
    return {};
  });
  // A row that cannot be written undid the whole unit: row by row, the rows before it are
  // written and its own failure is the one reported.
  if (!written) return LibraryRepository::prepare_batch(ingests);
  // Every payload collected above was inserted, so each gets a default, successful result.
  std::vector<base::Result<void, LibraryError>> results(payloads.size());
  if (unwritable) results.push_back(std::unexpected(std::move(*unwritable)));
  return results;
}

// Commits the whole batch in one unit of work: first all rows are read, then they are committed in
// library order. Reading them all first is needed because the order depends on the names inside
// the payloads.
std::vector<base::Result<CenterSnapshot, LibraryError>> LibraryRepositoryStore::commit_batch(
    std::span<const std::string> operation_ids) const {
  auto committed = storage_.state_store().catalog_uow(
      [&](Connection& connection)
          -> base::Result<std::vector<base::Result<CenterSnapshot, LibraryError>>, LibraryError> {
        std::vector<StoredIngest> stored;
        stored.reserve(operation_ids.size());
        for (const std::string& id : operation_ids) {
          ORVANE_TRY(row, stored_ingest(connection, id));
          stored.push_back(std::move(*row));
        }
        // The skills go in in the order the library lists them (name key, name, id), whatever the
        // batch's own order: a library taken in at once is then read back in that order, without
        // a sort. The answer keeps the batch's order.
        std::vector<std::string> keys;
        // Name keys are computed once per row, at the same index as `stored`, rather than again in
        // each comparison of the sort.
        keys.reserve(stored.size());
        for (const auto& row : stored) keys.push_back(content_contracts::name_key(row.center.name));
        // Positions are sorted instead of the rows, so that `stored`, `keys` and `operation_ids`
        // stay aligned. If the second of two skills sorts first, `order` goes from 0, 1 to 1, 0:
        // `centers[1]` is filled before `centers[0]`, yet the answer still starts with the first
        // id.
        std::vector<std::size_t> order(stored.size());
        for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
        std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
          return content_contracts::before_in_name_order(keys[a], stored[a].center, keys[b], stored[b].center);
        });
        // The slots are filled out of order, hence the optionals. `order` holds each position
        // once, so after the loop none is empty and the dereference below is valid.
        std::vector<std::optional<CenterSnapshot>> centers(stored.size());
        for (std::size_t at : order) {
          ORVANE_TRY(center, commit_stored(connection, stored[at], operation_ids[at]));
          centers[at] = std::move(*center);
        }
        std::vector<base::Result<CenterSnapshot, LibraryError>> answered;
        answered.reserve(centers.size());
        // Only successes are collected here, because any failing row has already left the lambda
        // and failed the unit.
        for (auto& center : centers) answered.emplace_back(std::move(*center));
        return answered;
      });
  // As above: the one-row commits find the failing row and commit the ones before it.
  if (!committed) return LibraryRepository::commit_batch(operation_ids);
  return std::move(*committed);
}

// The ref is moved back before the row is marked. If the ledger fails, the row stays prepared with
// its recorded values, and the rollback can be tried again.
base::Result<void, LibraryError> LibraryRepositoryStore::rollback(std::string_view operation_id) const {
  ORVANE_TRY(row, read_row(storage_.state_store(),
                           "SELECT payload FROM mutations WHERE id = ?1 AND kind = 'ingest' AND state = 'prepared'",
                           operation_id));
  // A row that is missing or no longer prepared leaves the ref alone, so a committed ingest keeps
  // its published version.
  if (*row) {
    ORVANE_TRY(ingest, parse_ingest((*row)->payload));
    // This runs whether or not the ref was ever published: the ledger treats a ref that still
    // holds the previous value as already rolled back.
    if (ingest->git_executable && ingest->version) {
      if (!ledger_) return std::unexpected(LibraryFailure::repository("version ledger is unavailable"));
      ORVANE_TRY(moved, ledger_->rollback_version_ref(*ingest->git_executable, ingest->center.id,
                                                      ingest->previous_version_ref, ingest->version->git_revision));
    }
  }
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    // The number of changed rows is not checked, so rolling back an unknown or settled operation
    // succeeds without effect.
    return Sql::run(connection, "UPDATE mutations SET state = 'rolled_back' WHERE id = ?1 AND state = 'prepared'",
               operation_id);
  });
}

// Lists the ingests still waiting for a commit or a rollback, ordered by operation id. The
// connection is held for the whole read, and one payload that cannot be parsed fails the call
// instead of being skipped.
base::Result<std::vector<PreparedIngest>, LibraryError> LibraryRepositoryStore::pending() const {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
      "SELECT payload FROM mutations WHERE kind = 'ingest' AND state = 'prepared' ORDER BY id"));
  std::vector<PreparedIngest> ingests;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    ORVANE_TRY(ingest, parse_ingest(statement->column_text(0)));
    ingests.push_back(std::move(*ingest));
  }
  return ingests;
}

}  // namespace orvane::persistence::lifecycle::library
