/*
 * Reads the managed state for a snapshot and lists the folders that managed files live in. Both
 * operations take the mutation guard first and the connection lock second, and hold both until
 * they return, so managed changes cannot run in between. The class methods only forward to the
 * free functions with their stored storage.
 */
#include <utility>

#include "capture_rows.hpp"
#include "orvane/base/try.hpp"
#include "agents/subagent_port.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"

namespace orvane::persistence::snapshot::snapshot_capture {

std::expected<snapshot_format::model::AccountSnapshot, SnapshotCaptureError> capture_account_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SourceConfigurationExporter& exporter) {
  ORVANE_TRY(guard, rows::stored(storage.acquire_mutation()));
  ORVANE_TRY(held, rows::stored(storage.state_store().persistence_connection()));
  sqlite::Connection& connection = held->connection();
  // All reads of the capture run in one transaction, so they see a single state of the database.
  // Deferred means that SQLite takes no lock until the first read.
  ORVANE_TRY_VOID(rows::Sql::execute(connection, "BEGIN DEFERRED"));

  auto captured = read(storage, connection, exporter);
  if (captured) {
    // A commit that fails turns a finished capture into an error, so the snapshot is returned only
    // after its transaction has ended cleanly.
    if (auto committed = connection.execute("COMMIT"); !committed) captured = std::unexpected(database_error(committed.error()));
  }
  state::detail::rollback_if_open(connection);
  if (!captured) return std::unexpected(std::move(captured).error());
  return std::move(captured->snapshot);
}

std::expected<std::set<std::filesystem::path>, SnapshotCaptureError> snapshot_backup_roots(
    const state::ManagedStorage& storage) {
  ORVANE_TRY(guard, rows::stored(storage.acquire_mutation()));
  ORVANE_TRY(held, rows::stored(storage.state_store().persistence_connection()));
  sqlite::Connection& connection = held->connection();

  std::set<std::filesystem::path> roots{storage.state_store().database_path().parent_path()};
  auto add_parent = [&](const std::filesystem::path& path) -> base::Result<void, SnapshotCaptureError> {
    // A bare name such as "skill" has no parent, and "/" is its own parent; either one fails the
    // whole listing. "/a/b/skill" adds "/a/b", once however many entries share it.
    if (!path.has_parent_path() || path.parent_path() == path) return std::unexpected(rows::state_failed());
    roots.insert(path.parent_path());
    return {};
  };
  {
    ORVANE_TRY(entries, rows::Sql::prepare(connection, "SELECT entry_path FROM managed_entries"));
    while (true) {
      ORVANE_TRY(more, rows::Sql::step(*entries));
      if (!*more) break;
      // A path column that does not hold text, NULL included, is a state failure and is not
      // skipped.
      ORVANE_TRY(entry_path, rows::text(*entries, 0));
      ORVANE_TRY_VOID(add_parent(*entry_path));
    }
  }
  auto state = agents::subagent_port::read(connection);
  if (!state) return std::unexpected(rows::state_failed());
  for (const auto& installation : state->installations) {
    for (const auto& file : installation.files) ORVANE_TRY_VOID(add_parent(file.path));
  }
  return roots;
}

std::expected<std::set<std::filesystem::path>, SnapshotCaptureError> ManagedSnapshotCapture::snapshot_backup_roots()
    const {
  return snapshot_capture::snapshot_backup_roots(storage_);
}

std::expected<snapshot_format::model::AccountSnapshot, SnapshotCaptureError>
ManagedSnapshotCapture::capture_account_snapshot(const sync_contracts::SourceConfigurationExporter& exporter) const {
  return snapshot_capture::capture_account_snapshot(storage_, exporter);
}

}  // namespace orvane::persistence::snapshot::snapshot_capture
