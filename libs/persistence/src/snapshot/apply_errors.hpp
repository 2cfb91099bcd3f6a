#pragma once
// How storage failures reach the callers of a snapshot import: a busy lock or a busy or locked
// database is "busy", incomplete mutations are "state_incomplete", everything else is
// "state_failed", naming the storage failure's own code as its cause.

#include <expected>

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"
#include "orvane/sqlite/steps.hpp"
#include "orvane/sync-contracts/port_errors.hpp"

namespace orvane::persistence::snapshot::snapshot_import {

sync_contracts::SnapshotApplyError storage_error(const state::StateError& error);
sync_contracts::SnapshotApplyError database_error(const sqlite::SqliteFailure& failure);

// A storage step's result (a lock, a connection, a write), its failure as `storage_error` words it.
template <class T>
std::expected<T, sync_contracts::SnapshotApplyError> stored(std::expected<T, state::StateError> result) {
  return failing_as(std::move(result), [](const state::StateError& error) { return storage_error(error); });
}

// A step of the snapshot format (encoding, decoding, validating), its failure "snapshot_invalid"
// carrying the format error.
template <class T, class E>
std::expected<T, sync_contracts::SnapshotApplyError> format_checked(std::expected<T, E> result) {
  return failing_as(std::move(result),
                    [](const E& error) { return sync_contracts::SnapshotApplyError::snapshot_invalid(error); });
}

// The state database's connection, its failure as `storage_error` words it.
std::expected<state::ConnectionLock, sync_contracts::SnapshotApplyError> import_connection(
    const state::ManagedStorage& storage);

// The statement steps of an import, failing as `database_error` words SQLite's failure.
using ApplySql = sqlite::Steps<&database_error>;

}  // namespace orvane::persistence::snapshot::snapshot_import
