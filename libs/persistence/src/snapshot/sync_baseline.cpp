/*
 * Stores confirmed sync baselines and the generations seen for them in three SQLite tables tied
 * together by hashes of canonical JSON. A binding hashed whole names one baseline row, while the
 * same binding hashed with generation 1 names the scope that its generations share. `check` turns
 * away a binding older than the newest one recorded, `observe` records a binding that passes, and
 * `latest` and `preceding` read on top of that check. `confirm` runs them in order: observe,
 * compare the stored baseline with the caller's `previous`, write, then prune older observations.
 * No transaction is opened here, so holding several statements together is up to the caller.
 */
#include "orvane/persistence/snapshot/sync_baseline.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::snapshot::sync_baseline {
namespace {

// The baselines' statements, failing as `database_error` words SQLite's failure.
using Sql = sqlite::Steps<&database_error>;

SnapshotBaselineError invalid() { return SnapshotBaselineError::invalid(); }

// SQLite keeps signed 64-bit integers; a generation beyond them cannot be stored or compared.
base::Result<std::int64_t, SnapshotBaselineError> stored_generation(const SnapshotSyncBinding& binding) {
  // The largest generation that passes is 9223372036854775807; one more would turn negative in the
  // cast below and break the SQL ordering and range comparisons.
  if (binding.generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(invalid());
  return static_cast<std::int64_t>(binding.generation);
}

// Canonical text for storing; a text the readers would refuse is never written.
template <class Json>
base::Result<std::string, SnapshotBaselineError> stored_text(const Json& value) {
  auto text = base::canonical_json(value);
  if (!text || text->size() > max_stored_json_bytes) return std::unexpected(invalid());
  return std::move(*text);
}

// The text is absent when the column is NULL, which the size-limiting CASE in the queries also
// yields for an oversized value, so both end as invalid. The result is parsed but not validated;
// callers call `validate()` themselves.
base::Result<SnapshotSyncBinding, SnapshotBaselineError> parse_binding(const std::optional<std::string>& text) {
  if (!text) return std::unexpected(invalid());
  auto value = base::strict_json(*text);
  if (!value) return std::unexpected(invalid());
  auto binding = sync_contracts::snapshot_sync_binding_from_json(*value);
  if (!binding) return std::unexpected(invalid());
  return std::move(*binding);
}

// The newest confirmed row of a scope: its generation and binding key.
struct LatestRow {
  std::uint64_t generation = 0;
  std::string binding_key;
};

// An empty optional means the scope has no confirmed baseline yet, which is not a failure.
base::Result<std::optional<LatestRow>, SnapshotBaselineError> latest_row(sqlite::Connection& connection,
                                                                         std::string_view scope) {
  ORVANE_TRY(statement,
             Sql::of(connection.prepare("SELECT generation, binding_sha256 FROM sync_baselines "
                                                   "WHERE scope_sha256 = ?1 ORDER BY generation DESC LIMIT 1")));
  statement->bind(1, scope);
  ORVANE_TRY(found, Sql::of(statement->step()));
  if (!*found) return std::optional<LatestRow>();
  const std::int64_t generation = statement->column_int64(0);
  // Checked before the unsigned cast, where a stored -1 would become the highest possible
  // generation.
  if (generation <= 0) return std::unexpected(invalid());
  return LatestRow{static_cast<std::uint64_t>(generation), statement->column_text(1)};
}

}  // namespace

// Canonical text gives equal bindings the same hash, so the key can be recomputed from a binding
// at any time. The generation is part of the text, so each generation has its own key.
base::Result<std::string, SnapshotBaselineError> binding_key(const SnapshotSyncBinding& binding) {
  auto text = base::canonical_json(sync_contracts::to_json(binding));
  if (!text) return std::unexpected(invalid());
  return base::sha256_hex(*text);
}

base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> read(sqlite::Connection& connection,
                                                                              const SnapshotSyncBinding& binding) {
  ORVANE_TRY(key, binding_key(binding));
  // The cast to BLOB makes `length` count bytes instead of characters: 10,000 two-byte characters
  // count as 20,000 and are refused. An oversized state still returns a row, with NULL in it, so
  // it is reported as invalid and not mistaken for a missing baseline.
  ORVANE_TRY(statement,
             Sql::of(connection.prepare("SELECT CASE WHEN length(CAST(state_json AS BLOB)) <= 16384 "
                                                   "THEN state_json END FROM sync_baselines WHERE binding_sha256 = ?1")));
  statement->bind(1, *key);
  ORVANE_TRY(found, Sql::of(statement->step()));
  if (!*found) return std::optional<SnapshotSyncBaseline>();
  auto text = statement->column_optional_text(0);
  if (!text) return std::unexpected(invalid());
  auto baseline = sync_contracts::read_stored_baseline(*text);
  if (!baseline) return std::unexpected(invalid());
  ORVANE_TRY_VOID(baseline->validate());
  // The row was found by its hash column alone; this ties the stored state itself to the binding
  // asked for.
  if (baseline->binding != binding) return std::unexpected(invalid());
  return std::optional<SnapshotSyncBaseline>(std::move(*baseline));
}

// Replaces the baseline only if the stored one is still the `previous` the caller worked from. An
// empty `previous` claims that nothing has been confirmed for the scope.
base::Result<void, SnapshotBaselineError> confirm(sqlite::Connection& connection,
                                                  const std::optional<SnapshotSyncBaseline>& previous,
                                                  const SnapshotSyncBaseline& next) {
  ORVANE_TRY_VOID(next.validate());
  // Writes before the remaining checks run, so a later failure leaves the observation behind
  // unless the caller rolls back.
  ORVANE_TRY_VOID(generation::observe(connection, next.binding));
  if (previous) {
    ORVANE_TRY_VOID(previous->validate());
    if (!previous->binding.same_repository(next.binding)) return std::unexpected(invalid());
    if (previous->binding.generation > next.binding.generation) return std::unexpected(invalid());
    // One accepted upload cannot be confirmed with other digests.
    if (previous->binding.generation == next.binding.generation && previous->accepted.revision == next.accepted.revision &&
        *previous != next)
      return std::unexpected(invalid());
  }
  ORVANE_TRY(key, binding_key(next.binding));
  ORVANE_TRY(scope, generation::scope_key(next.binding));
  ORVANE_TRY(generation_value, stored_generation(next.binding));
  ORVANE_TRY(state, stored_text(sync_contracts::to_json(next)));

  ORVANE_TRY(current, generation::latest(connection, next.binding));
  // Presence must agree first, then content: a stored baseline with no `previous`, a `previous`
  // with nothing stored, or two that differ are all stale. The dereference is reached only when
  // both exist.
  if (current->has_value() != previous.has_value() || (previous && **current != *previous))
    return std::unexpected(SnapshotBaselineError(SnapshotBaselineError::Kind::Stale));

  // A conflict means the same binding, hence the same scope and generation, so only the state
  // needs updating. A new generation adds a row beside the older ones, and `latest_row` picks the
  // highest.
  ORVANE_TRY_VOID(Sql::of(
      connection.run("INSERT INTO sync_baselines (binding_sha256, scope_sha256, generation, state_json) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(binding_sha256) DO UPDATE SET "
                     "state_json = excluded.state_json",
                     *key, *scope, *generation_value, *state)));
  // `preceding` starts at the confirmed generation, so lower observations are no longer needed.
  // Confirming 5 after observing 3, 4 and 5 deletes 3 and 4 and keeps 5.
  return Sql::of(
      connection.run("DELETE FROM sync_generation_observations WHERE scope_sha256 = ?1 AND generation < ?2", *scope,
                     *generation_value));
}

SnapshotBaselineError storage_error(const state::StateError& error) {
  return error.counts_as_busy() ? SnapshotBaselineError::Kind::SyncBusy : SnapshotBaselineError::Kind::StorageUnavailable;
}

// Also the error mapping given to `Sql`, so every statement failure here becomes either busy or
// storage unavailable.
SnapshotBaselineError database_error(const sqlite::SqliteFailure& failure) {
  return failure.is_busy() ? SnapshotBaselineError::Kind::SyncBusy : SnapshotBaselineError::Kind::StorageUnavailable;
}

}  // namespace orvane::persistence::snapshot::sync_baseline

namespace orvane::persistence::snapshot::sync_baseline::generation {

base::Result<std::string, SnapshotBaselineError> scope_key(const SnapshotSyncBinding& binding) {
  ORVANE_TRY_VOID(binding.validate());
  SnapshotSyncBinding first = binding;
  // Fixing the generation makes bindings that differ only in it, say 3 and 7, hash to one scope.
  first.generation = 1;
  return binding_key(first);
}

base::Result<void, SnapshotBaselineError> check(sqlite::Connection& connection, const SnapshotSyncBinding& binding) {
  ORVANE_TRY(scope, scope_key(binding));
  ORVANE_TRY(statement,
             Sql::of(connection.prepare("SELECT CASE WHEN length(CAST(binding_json AS BLOB)) <= 16384 "
                                                   "THEN binding_json END FROM sync_generations "
                                                   "WHERE scope_sha256 = ?1")));
  statement->bind(1, *scope);
  ORVANE_TRY(found, Sql::of(statement->step()));
  if (!*found) return {};
  ORVANE_TRY(newest, parse_binding(statement->column_optional_text(0)));
  ORVANE_TRY_VOID(newest->validate());
  if (!newest->same_repository(binding)) return std::unexpected(invalid());
  // An equal generation passes, so the same binding can be checked and observed repeatedly.
  if (binding.generation < newest->generation)
    return std::unexpected(SnapshotBaselineError(SnapshotBaselineError::Kind::Stale));
  return {};
}

base::Result<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> latest(sqlite::Connection& connection,
                                                                                const SnapshotSyncBinding& binding) {
  ORVANE_TRY_VOID(check(connection, binding));
  ORVANE_TRY(scope, scope_key(binding));
  ORVANE_TRY(row, latest_row(connection, *scope));
  if (!*row) return std::optional<SnapshotSyncBaseline>();
  if ((*row)->generation > binding.generation)
    return std::unexpected(SnapshotBaselineError(SnapshotBaselineError::Kind::Stale));
  // Rebuilds the binding the row must belong to: asked with generation 7 and finding a row at 5,
  // it hashes the binding with 5. A different key means the row's columns contradict each other.
  SnapshotSyncBinding stored = binding;
  stored.generation = (*row)->generation;
  ORVANE_TRY(key, binding_key(stored));
  if (*key != (*row)->binding_key) return std::unexpected(invalid());
  ORVANE_TRY(baseline, read(connection, stored));
  // The row was just found under this key, so its absence now is an inconsistency and not an empty
  // result.
  if (!*baseline) return std::unexpected(invalid());
  return std::move(*baseline);
}

// The check comes first because the upsert below would otherwise let an older binding replace the
// newest one.
base::Result<void, SnapshotBaselineError> observe(sqlite::Connection& connection, const SnapshotSyncBinding& binding) {
  ORVANE_TRY_VOID(check(connection, binding));
  ORVANE_TRY(text, stored_text(sync_contracts::to_json(binding)));
  ORVANE_TRY(scope, scope_key(binding));
  ORVANE_TRY(generation_value, stored_generation(binding));
  // The WHERE clause skips the write when the text is unchanged, which works because both texts
  // are canonical.
  ORVANE_TRY_VOID(Sql::of(
      connection.run("INSERT INTO sync_generations (scope_sha256, binding_json) VALUES (?1, ?2) "
                     "ON CONFLICT(scope_sha256) DO UPDATE SET binding_json = excluded.binding_json "
                     "WHERE binding_json <> excluded.binding_json",
                     *scope, *text)));
  return Sql::of(
      connection.run("INSERT INTO sync_generation_observations (scope_sha256, generation, binding_json) "
                     "VALUES (?1, ?2, ?3) ON CONFLICT(scope_sha256, generation) DO NOTHING",
                     *scope, *generation_value, *text));
}

// Returns the observed bindings from the confirmed generation up to, but not including, the given
// one, newest first. With 4 confirmed and 7 given, observations 4, 5 and 6 come back as 6, 5, 4;
// with nothing confirmed the range starts at 1.
base::Result<std::vector<SnapshotSyncBinding>, SnapshotBaselineError> preceding(sqlite::Connection& connection,
                                                                                const SnapshotSyncBinding& binding) {
  ORVANE_TRY(baseline, latest(connection, binding));
  ORVANE_TRY(scope, scope_key(binding));
  ORVANE_TRY(upper, stored_generation(binding));
  const std::uint64_t lower = *baseline ? (*baseline)->binding.generation : 1;
  ORVANE_TRY(statement,
             Sql::of(connection.prepare("SELECT generation, CASE WHEN length(CAST(binding_json AS BLOB)) "
                                                   "<= 16384 THEN binding_json END FROM sync_generation_observations "
                                                   "WHERE scope_sha256 = ?1 AND generation >= ?2 AND generation < ?3 "
                                                   "ORDER BY generation DESC")));
  // The lower bound fits the signed cast because `latest` never returns a generation above the
  // binding's, which `stored_generation` has already accepted.
  statement->bind(1, *scope).bind(2, static_cast<std::int64_t>(lower)).bind(3, *upper);
  std::vector<SnapshotSyncBinding> found;
  while (true) {
    ORVANE_TRY(more, Sql::of(statement->step()));
    if (!*more) break;
    const std::int64_t row_generation = statement->column_int64(0);
    ORVANE_TRY(seen, parse_binding(statement->column_optional_text(1)));
    ORVANE_TRY_VOID(seen->validate());
    // The generation column and the JSON must agree, since the range was selected by the column
    // while callers receive the JSON. One bad row fails the whole call.
    if (!seen->same_repository(binding) || row_generation <= 0 ||
        seen->generation != static_cast<std::uint64_t>(row_generation))
      return std::unexpected(invalid());
    found.push_back(std::move(*seen));
  }
  return found;
}

}  // namespace orvane::persistence::snapshot::sync_baseline::generation
