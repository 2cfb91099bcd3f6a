/*
 * Stores source operations as rows of the source_operations table and reads them back. On a save,
 * the lists and the check result become JSON text before the row is written, and a completed
 * refresh also clears its provider's failed ones. On a read, the columns are checked one by one,
 * so a row that breaks a rule becomes an error instead of a half-filled operation. The write
 * routine works on a connection handed to it, so a caller can join it to other writes, while the
 * store's methods take the connection or open a unit of work themselves.
 */
#include "orvane/persistence/state/source_operations.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/records/source_check_commit_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::state::source_operations {
namespace {

using sources::SourceOperation;
using sqlite::Connection;
using sqlite::SqliteFailure;
using sqlite::Statement;

// The statements of a source check's commit, and of the reads of source operations.
using CommitSql = sqlite::Steps<&source_check_commit_error_from_sqlite>;
// The same failure's text, for the steps that answer a storage text.
std::string commit_text(const SqliteFailure& failure) {
  // Takes the text by way of the commit error, so a busy or locked database is told apart here by
  // the same rule as in a commit.
  return std::string(source_check_commit_error_from_sqlite(failure).message());
}
using CommitTextSql = sqlite::Steps<&commit_text>;
// The cast picks the overload that takes a SqliteFailure, since a template argument has to name
// one function.
constexpr auto step_failure = static_cast<StoreError (*)(const SqliteFailure&)>(&StoreError::of);
using Sql = sqlite::Steps<step_failure>;

// read_operation reads these columns by position, from id at 0 to cancel_requested at 11. A column
// added or moved here needs the same change in its indexes.
constexpr std::string_view select_columns =
    "SELECT id, kind, state, provider_id, source_id, targets_json, message, diagnostics_json, processed, "
    "check_result_json, cancellable, cancel_requested FROM source_operations";

// Content that cannot be read is reported as a SqliteFailure, so the readers below share one error
// type and Sql::of turns it into the same store error as a failed step.
std::unexpected<SqliteFailure> rejected(std::string what) {
  return std::unexpected(SqliteFailure::invalid_query(std::move(what)));
}

// One entry that does not convert rejects the whole list, and through read_operation the whole
// row. An empty array is valid and gives no diagnostics.
base::Result<std::vector<source_contracts::SourceProviderError>, sqlite::SqliteFailure> parse_json(
    const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const std::exception& error) {
    return rejected("invalid diagnostics: " + std::string(error.what()));
  }
  if (!value.is_array()) return rejected("invalid diagnostics: expected a list");
  std::vector<source_contracts::SourceProviderError> diagnostics;
  for (const auto& entry : value) {
    auto error = source_contracts::source_provider_error_from_json(entry);
    if (!error) return rejected("invalid diagnostics: " + std::string(error.error().message()));
    diagnostics.push_back(std::move(*error));
  }
  return diagnostics;
}

// NULL and 0 differ: NULL means the operation has no refresh result, 0 means a result that
// processed nothing. Negative values are refused before the cast, which would turn -1 into
// 18446744073709551615.
base::Result<std::optional<sources::RefreshOperationResult>, sqlite::SqliteFailure> processed_count(
    const Statement& row, int column) {
  auto processed = row.column_optional_int64(column);
  if (!processed) return std::optional<sources::RefreshOperationResult>();
  if (*processed < 0) return rejected("invalid processed count: " + std::to_string(*processed));
  return std::optional<sources::RefreshOperationResult>(
      sources::RefreshOperationResult{.processed = static_cast<std::uint64_t>(*processed)});
}

// Strings only: ["a","b"] gives two targets and [] gives none, while ["a",1] fails as a whole.
// Text that is not JSON, the empty text included, makes the parser throw and ends in the catch.
base::Result<std::vector<std::string>, sqlite::SqliteFailure> parse_targets(const std::string& text) {
  try {
    auto value = nlohmann::json::parse(text);
    if (!value.is_array()) return rejected("invalid targets: expected a list");
    std::vector<std::string> targets;
    for (const auto& target : value) {
      if (!target.is_string()) return rejected("invalid targets: expected strings");
      targets.push_back(target.get<std::string>());
    }
    return targets;
  } catch (const std::exception& error) {
    return rejected("invalid targets: " + std::string(error.what()));
  }
}

// The statement must stand on a row of select_columns. The first column that breaks a rule ends
// the read with its error; only the check result may fail without that effect.
base::Result<SourceOperation, sqlite::SqliteFailure> read_operation(const Statement& row) {
  SourceOperation operation;
  auto kind = sources::source_operation_kind_from_text(row.column_text(1));
  if (!kind) return rejected("invalid source operation kind: " + row.column_text(1));
  operation.kind = *kind;
  auto state = sources::source_operation_state_from_text(row.column_text(2));
  if (!state) return rejected("invalid source operation state: " + row.column_text(2));
  operation.state = *state;
  operation.source_scope.provider_id = row.column_text(3);
  if (!source_contracts::SourceProviderId::is_valid(operation.source_scope.provider_id))
    return rejected("invalid source provider id: " + operation.source_scope.provider_id);
  operation.source_scope.source_id = row.column_optional_text(4);
  ORVANE_TRY(targets, parse_targets(row.column_text(5)));
  operation.targets = std::move(*targets);
  ORVANE_TRY(diagnostics, parse_json(row.column_text(7)));
  operation.diagnostics = std::move(*diagnostics);
  ORVANE_TRY(refresh, processed_count(row, 8));
  operation.refresh_result = *refresh;
  operation.id = row.column_text(0);
  operation.message = row.column_optional_text(6);
  // A check result that no longer reads is dropped; the operation itself stays readable.
  if (auto check = row.column_optional_text(9)) {
    if (auto result = sources::read_source_check_result(*check)) operation.check_result = std::move(*result);
  }
  operation.cancellable = row.column_int64(10) != 0;
  operation.cancel_requested = row.column_int64(11) != 0;
  return operation;
}

// dump throws on a string that is not valid UTF-8; the catch turns that into a failed commit so no
// exception leaves the write.
std::expected<std::string, SourceCheckCommitError> compact(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const std::exception& error) {
    return std::unexpected(SourceCheckCommitError::failed(error.what()));
  }
}

}  // namespace

// Opens no transaction of its own: the upsert and the delete after it belong together only through
// the caller's unit of work. All values are converted before the first statement, so one that
// cannot be stored fails with the table untouched.
std::expected<void, SourceCheckCommitError> save_source_operation_transaction(Connection& connection,
                                                                              const SourceOperation& operation) {
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  for (const auto& target : operation.targets) targets.push_back(target);
  ORVANE_TRY(targets_text, compact(targets));
  nlohmann::ordered_json diagnostics = nlohmann::ordered_json::array();
  for (const auto& diagnostic : operation.diagnostics) diagnostics.push_back(source_contracts::to_json(diagnostic));
  ORVANE_TRY(diagnostics_text, compact(diagnostics));
  // Without a check result this stays empty, and since the update copies the column too, saving
  // such an operation over an existing row removes the result stored there.
  std::optional<std::string> check_text;
  if (operation.check_result) {
    ORVANE_TRY(text, compact(sources::to_json(*operation.check_result)));
    check_text = std::move(*text);
  }
  std::optional<std::int64_t> processed;
  if (operation.refresh_result) {
    // The column holds signed 64-bit integers: 9223372036854775807 still fits, one more is
    // refused. Cast unchecked, it would turn negative, and processed_count would then reject the
    // row on every read.
    if (operation.refresh_result->processed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(SourceCheckCommitError::failed("processed count " +
                                                            std::to_string(operation.refresh_result->processed) +
                                                            " is out of range for a stored integer"));
    processed = static_cast<std::int64_t>(operation.refresh_result->processed);
  }

  // For an id already stored, only the progress columns change; kind, provider, source and targets
  // keep the values of the first insert. An operation first saved with targets ["a"] and saved
  // again with ["b"] still reads back as ["a"].
  ORVANE_TRY(statement,
             CommitSql::prepare(
                 connection,
                 "INSERT INTO source_operations (id, kind, state, provider_id, source_id, targets_json, message, "
                 "diagnostics_json, processed, check_result_json, cancellable, cancel_requested) VALUES (?1, ?2, ?3, "
                 "?4, ?5, ?6, "
                 "?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO UPDATE SET state = excluded.state, message = "
                 "excluded.message, "
                 "diagnostics_json = excluded.diagnostics_json, processed = excluded.processed, cancellable = "
                 "excluded.cancellable, cancel_requested = excluded.cancel_requested, check_result_json = "
                 "excluded.check_result_json"));
  statement->bind(1, operation.id)
      .bind(2, sources::to_text(operation.kind))
      .bind(3, sources::to_text(operation.state))
      .bind(4, operation.source_scope.provider_id)
      .bind(5, operation.source_scope.source_id)
      .bind(6, *targets_text)
      .bind(7, operation.message)
      .bind(8, *diagnostics_text)
      .bind(9, processed)
      .bind(10, check_text)
      .bind(11, operation.cancellable)
      .bind(12, operation.cancel_requested);
  ORVANE_TRY_VOID(CommitSql::run(*statement));

  // The delete matches on provider and not on source, so a completed refresh of one source also
  // removes failed refreshes of the provider's other sources. The row just written is not in the
  // failed state and stays.
  if (operation.kind == sources::SourceOperationKind::RefreshSources &&
      operation.state == sources::SourceOperationState::Completed) {
    ORVANE_TRY(
        prune,
        CommitSql::prepare(
            connection,
            "DELETE FROM source_operations WHERE provider_id = ?1 AND kind = 'refresh_sources' AND state = 'failed'"));
    prune->bind(1, operation.source_scope.provider_id);
    ORVANE_TRY_VOID(CommitSql::run(*prune));
  }
  return {};
}

// Returns at most listed_operations rows, highest id first. A single unreadable row fails the
// whole listing, not just its own entry.
std::expected<std::vector<SourceOperation>, sources::StorageError> SourceOperationStore::source_operations() {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(), std::string(select_columns) + " ORDER BY id DESC LIMIT " +
                                                             std::to_string(listed_operations)));
  std::vector<SourceOperation> operations;
  while (true) {
    // The step has to come before the read: it moves the statement to the next row, and false
    // means none is left.
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    ORVANE_TRY(operation, Sql::of(read_operation(*statement)));
    operations.push_back(std::move(*operation));
  }
  return operations;
}

// An unknown id is a success with an empty optional; an error means the database failed or the row
// could not be read. One step is enough, as the upsert's conflict rule relies on id being unique.
std::expected<std::optional<SourceOperation>, sources::StorageError> SourceOperationStore::source_operation(
    std::string_view operation_id) {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(), std::string(select_columns) + " WHERE id = ?1"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, operation_id)));
  if (!*row) return std::optional<SourceOperation>();
  ORVANE_TRY(operation, Sql::of(read_operation(*statement)));
  return std::optional<SourceOperation>(std::move(*operation));
}

std::expected<void, sources::StorageError> SourceOperationStore::save_source_operation(
    const SourceOperation& operation) {
  return save(operation, true);
}

std::expected<void, sources::StorageError> SourceOperationStore::save_source_operation_unflushed(
    const SourceOperation& operation) {
  return save(operation, false);
}

// Both public saves run the same work and differ only in the unit of work that carries it. The
// commit error is turned into the storage text inside the work, because the unit of work passes on
// that error type.
std::expected<void, sources::StorageError> SourceOperationStore::save(const SourceOperation& operation, bool flushed) {
  const auto work = [&](Connection& connection) -> std::expected<void, sources::StorageError> {
    auto saved = save_source_operation_transaction(connection, operation);
    if (!saved) return std::unexpected(coded_failure(saved.error()));
    return {};
  };
  const StateStore& store = storage_.state_store();
  return flushed ? store.managed_uow(work) : store.managed_uow_unflushed(work);
}

// Writes just the two cancel columns, and only while the stored state is still running. A full
// save would also write the caller's copy of the state, which could put a row that finished
// meanwhile back to running. An operation that is no longer running, or whose id is not stored, is
// left alone and gives false.
std::expected<bool, sources::StorageError> SourceOperationStore::save_cancel_request(
    const SourceOperation& operation) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> std::expected<bool, sources::StorageError> {
    ORVANE_TRY(statement, CommitTextSql::prepare(connection,
        "UPDATE source_operations SET cancellable = ?2, cancel_requested = ?3 WHERE id = ?1 AND state = 'running'"));
    statement->bind(1, operation.id).bind(2, operation.cancellable).bind(3, operation.cancel_requested);
    ORVANE_TRY_VOID(CommitTextSql::run(*statement));
    // SQLite counts the rows matched by the latest write, even when the values stay the same, so a
    // repeated request on a running operation gives true again. The count must be read before
    // another write on this connection replaces it.
    return connection.changes() > 0;
  });
}

}  // namespace orvane::persistence::state::source_operations
