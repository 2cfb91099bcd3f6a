/*
 * Gives the sync baseline queries and updates access to the state database. Writing methods go
 * through `in_transaction`, which commits only when the step succeeds, and reading methods go
 * through `locked`, which holds the connection lock but opens no transaction. Both pass the
 * borrowed connection to a callback and keep the lock until that callback has returned, so a step
 * must not keep the reference.
 */
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::snapshot::sync_baseline {
namespace {

// The baselines' transactions, failing as `database_error` words SQLite's failure.
using Sql = sqlite::Steps<&database_error>;

// The state database's connection, its failure as `storage_error` words it.
base::Result<state::ConnectionLock, SnapshotBaselineError> connection_of(const state::ManagedStorage& storage) {
  return failing_as(storage.state_store().persistence_connection(),
                    [](const state::StateError& error) { return storage_error(error); });
}

// Runs a writing step in an immediate transaction of its own, rolled back when anything fails.
template <class Step>
base::Result<void, SnapshotBaselineError> in_transaction(const state::ManagedStorage& storage, Step&& step) {
  ORVANE_TRY(held, connection_of(storage));
  sqlite::Connection& connection = held->connection();
  // An immediate transaction takes SQLite's write lock at the start, so a competing writer shows
  // up here as an error and not halfway through the step. If this fails, the step never runs.
  ORVANE_TRY_VOID(Sql::of(state::detail::begin_immediate(connection)));
  base::Result<void, SnapshotBaselineError> outcome = step(connection);
  if (outcome) {
    if (auto committed = state::detail::commit(connection); !committed) outcome = std::unexpected(database_error(committed.error()));
  }
  // Runs on every path after the step. After a successful commit no transaction is open; after a
  // failed step or a failed commit this ends the one left behind, so the connection's next user
  // does not inherit it.
  state::detail::rollback_if_open(connection);
  return outcome;
}

// Runs a reading step under the connection lock and returns the step's own result type, whose
// error must accept what `connection_of` fails with.
template <class Step>
auto locked(const state::ManagedStorage& storage, Step&& step) -> decltype(step(std::declval<sqlite::Connection&>())) {
  ORVANE_TRY(held, connection_of(storage));
  return step(held->connection());
}

}  // namespace

base::Result<void, SnapshotBaselineError> ManagedBaselineStore::observe_sync_generation(
    const SnapshotSyncBinding& binding) {
  return in_transaction(storage_, [&](sqlite::Connection& connection) { return generation::observe(connection, binding); });
}

base::Result<std::vector<SnapshotSyncBinding>, SnapshotBaselineError> ManagedBaselineStore::sync_previous_generations(
    const SnapshotSyncBinding& binding) const {
  return locked(storage_, [&](sqlite::Connection& connection) { return generation::preceding(connection, binding); });
}

base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> ManagedBaselineStore::sync_generation_baseline(
    const SnapshotSyncBinding& binding) const {
  return locked(storage_, [&](sqlite::Connection& connection) { return generation::latest(connection, binding); });
}

base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> ManagedBaselineStore::sync_baseline(
    const SnapshotSyncBinding& binding) const {
  // The binding is checked before the lock is taken, so an invalid one fails without waiting for
  // the connection.
  ORVANE_TRY_VOID(binding.validate());
  return locked(
      storage_,
      [&](sqlite::Connection& connection) -> base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> {
        // The generation check and the read share one hold of the lock, so no other user of this
        // connection can come between them.
        ORVANE_TRY_VOID(generation::check(connection, binding));
        return read(connection, binding);
      });
}

base::Result<void, SnapshotBaselineError> ManagedBaselineStore::confirm_sync_baseline(
    const std::optional<SnapshotSyncBaseline>& expected, const SnapshotSyncBaseline& baseline) {
  return in_transaction(storage_, [&](sqlite::Connection& connection) { return confirm(connection, expected, baseline); });
}

}  // namespace orvane::persistence::snapshot::sync_baseline
