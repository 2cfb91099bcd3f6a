/*
 * Turns the two kinds of storage failure, a state error and a raw SQLite failure, into the one
 * error type that an import returns. Both paths report a held lock as the same busy kind, so
 * callers need not know which layer was waiting.
 */
#include "snapshot/apply_errors.hpp"

#include <string>

#include "orvane/base/error_cause.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::snapshot::snapshot_import {

using sync_contracts::SnapshotApplyError;

SnapshotApplyError storage_error(const state::StateError& error) {
  // Busy is tested first, so an error that counts as busy is never worded as incomplete or failed.
  if (error.counts_as_busy()) return SnapshotApplyError(snapshot_capture::SnapshotCaptureError::Kind::Busy);
  if (error.kind() == state::StateError::Kind::IncompleteMutations) return SnapshotApplyError::Kind::StateIncomplete;
  // The original error is attached as the cause, so its code survives the rewording.
  return base::caused_by(SnapshotApplyError::state_failed(std::string(error.message())), error);
}

SnapshotApplyError database_error(const sqlite::SqliteFailure& failure) {
  if (failure.is_busy()) return SnapshotApplyError(snapshot_capture::SnapshotCaptureError::Kind::Busy);
  // SQLite's own text says "database or disk is full" when space ran out.
  return base::caused_by(SnapshotApplyError::state_failed(failure.text()), failure.error_code());
}

std::expected<state::ConnectionLock, SnapshotApplyError> import_connection(const state::ManagedStorage& storage) {
  return stored(storage.state_store().persistence_connection());
}

}  // namespace orvane::persistence::snapshot::snapshot_import
