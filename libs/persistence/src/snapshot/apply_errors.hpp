#pragma once
// How storage failures reach the callers of a snapshot import: a busy lock or a busy or locked
// database is "busy", incomplete mutations are "state_incomplete", everything else is
// "state_failed", naming the storage failure's own code as its cause.

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::snapshot::snapshot_import {

sync_contracts::SnapshotApplyError storage_error(const state::StateError& error);
sync_contracts::SnapshotApplyError database_error(const sqlite::SqliteFailure& failure);

}  // namespace orvane::persistence::snapshot::snapshot_import
