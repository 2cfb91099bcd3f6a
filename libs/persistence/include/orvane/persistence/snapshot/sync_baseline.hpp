#pragma once
// What cloud synchronisation remembers between runs, in three tables of the state database:
// the last confirmed baseline of each binding (`sync_baselines`), the newest binding seen for
// each repository (`sync_generations`) and every generation seen since the last confirmed
// baseline (`sync_generation_observations`).
//
// A binding names a repository by its account id, service origin and git URI (its scope key is
// the binding key of the same binding at generation 1) and a generation that only moves
// forward: once a generation has been seen, every operation with an older one is refused with
// "snapshot_baseline_stale". Confirming is a compare-and-swap against the newest confirmed
// baseline of the repository, so two writers that start from the same previous baseline cannot
// both win.
//
// Stored texts are canonical JSON of at most 16,384 bytes: reading treats a longer text as
// invalid, and writing refuses one with "snapshot_baseline_invalid" before anything is stored.
//
// The functions work on a connection the caller holds; `observe` and `confirm` write and belong
// inside an immediate transaction (the store's own, or the snapshot import's). Storage failures
// are "snapshot_sync_busy" (busy or locked) or "snapshot_baseline_storage_unavailable". No
// mutation lock is taken.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::snapshot::sync_baseline {

using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;

inline constexpr std::size_t max_stored_json_bytes = 16'384;

// Lowercase hex SHA-256 of the binding's canonical JSON.
base::Result<std::string, SnapshotBaselineError> binding_key(const SnapshotSyncBinding& binding);

// The baseline stored for exactly this binding, or none.
base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> read(sqlite::Connection& connection,
                                                                              const SnapshotSyncBinding& binding);

// Stores `next` (observing its binding first) provided the newest confirmed baseline of its
// repository is still `previous` (none: none stored); else "snapshot_baseline_stale" and
// nothing is written. Both must validate, name one repository, and `previous` may not have a
// higher generation; one accepted revision cannot be confirmed at one generation with other
// digests. Prunes the observations below the new generation.
base::Result<void, SnapshotBaselineError> confirm(sqlite::Connection& connection,
                                                  const std::optional<SnapshotSyncBaseline>& previous,
                                                  const SnapshotSyncBaseline& next);

SnapshotBaselineError storage_error(const state::StateError& error);
SnapshotBaselineError database_error(const sqlite::SqliteFailure& failure);

// `SnapshotBaselineStore` over a copy of the storage. Each call holds the connection lock for
// its duration; the two writing calls run in an immediate transaction of their own, rolled back
// whole when they fail.
class ManagedBaselineStore final : public sync_contracts::SnapshotBaselineStore {
public:
  explicit ManagedBaselineStore(state::ManagedStorage storage) : storage_(std::move(storage)) {}

  base::Result<void, SnapshotBaselineError> observe_sync_generation(const SnapshotSyncBinding& binding) override;
  base::Result<std::vector<SnapshotSyncBinding>, SnapshotBaselineError> sync_previous_generations(
      const SnapshotSyncBinding& binding) const override;
  base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> sync_generation_baseline(
      const SnapshotSyncBinding& binding) const override;
  base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> sync_baseline(
      const SnapshotSyncBinding& binding) const override;
  base::Result<void, SnapshotBaselineError> confirm_sync_baseline(const std::optional<SnapshotSyncBaseline>& expected,
                                                                  const SnapshotSyncBaseline& baseline) override;

private:
  state::ManagedStorage storage_;
};

}  // namespace orvane::persistence::snapshot::sync_baseline

namespace orvane::persistence::snapshot::sync_baseline::generation {

// The binding key of the binding at generation 1; the binding must validate.
base::Result<std::string, SnapshotBaselineError> scope_key(const SnapshotSyncBinding& binding);
// Refuses a binding older than the newest one seen for its repository.
base::Result<void, SnapshotBaselineError> check(sqlite::Connection& connection, const SnapshotSyncBinding& binding);
// The newest confirmed baseline of the binding's repository (possibly of an earlier
// generation), or none.
base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> latest(sqlite::Connection& connection,
                                                                                const SnapshotSyncBinding& binding);
// Records the binding as seen.
base::Result<void, SnapshotBaselineError> observe(sqlite::Connection& connection, const SnapshotSyncBinding& binding);
// The bindings seen from the newest confirmed baseline's generation (inclusive; 1 without one)
// up to below this binding's, newest first.
base::Result<std::vector<SnapshotSyncBinding>, SnapshotBaselineError> preceding(sqlite::Connection& connection,
                                                                                const SnapshotSyncBinding& binding);

}  // namespace orvane::persistence::snapshot::sync_baseline::generation
