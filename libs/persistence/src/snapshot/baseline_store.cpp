#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"

namespace orvane::persistence::snapshot::sync_baseline {
namespace {

// Runs a writing step in an immediate transaction of its own, rolled back when anything fails.
template <class Step>
Result<void> in_transaction(const state::ManagedStorage& storage, Step&& step) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return std::unexpected(storage_error(held.error()));
  sqlite::Connection& connection = held->connection();
  if (auto begun = state::detail::begin_immediate(connection); !begun) return std::unexpected(database_error(begun.error()));
  Result<void> outcome = step(connection);
  if (outcome) {
    if (auto committed = state::detail::commit(connection); !committed) outcome = std::unexpected(database_error(committed.error()));
  }
  state::detail::rollback_if_open(connection);
  return outcome;
}

template <class Step>
auto locked(const state::ManagedStorage& storage, Step&& step) -> decltype(step(std::declval<sqlite::Connection&>())) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return std::unexpected(storage_error(held.error()));
  return step(held->connection());
}

}  // namespace

Result<void> ManagedBaselineStore::observe_sync_generation(const SnapshotSyncBinding& binding) {
  return in_transaction(storage_, [&](sqlite::Connection& connection) { return generation::observe(connection, binding); });
}

Result<std::vector<SnapshotSyncBinding>> ManagedBaselineStore::sync_previous_generations(
    const SnapshotSyncBinding& binding) const {
  return locked(storage_, [&](sqlite::Connection& connection) { return generation::preceding(connection, binding); });
}

Result<std::optional<SnapshotSyncBaseline>> ManagedBaselineStore::sync_generation_baseline(
    const SnapshotSyncBinding& binding) const {
  return locked(storage_, [&](sqlite::Connection& connection) { return generation::latest(connection, binding); });
}

Result<std::optional<SnapshotSyncBaseline>> ManagedBaselineStore::sync_baseline(const SnapshotSyncBinding& binding) const {
  ORVANE_TRY_VOID(binding.validate());
  return locked(storage_, [&](sqlite::Connection& connection) -> Result<std::optional<SnapshotSyncBaseline>> {
    ORVANE_TRY_VOID(generation::check(connection, binding));
    return read(connection, binding);
  });
}

Result<void> ManagedBaselineStore::confirm_sync_baseline(const std::optional<SnapshotSyncBaseline>& expected,
                                                         const SnapshotSyncBaseline& baseline) {
  return in_transaction(storage_, [&](sqlite::Connection& connection) { return confirm(connection, expected, baseline); });
}

}  // namespace orvane::persistence::snapshot::sync_baseline
