/*
 * Applies a planned account snapshot to the local library under the storage's mutation lock, as a
 * plain import or as a sync that also confirms a baseline. Control runs from the entry points into
 * `apply_snapshot`: read the library and match it to the plan, save a journal, publish artifacts,
 * then write the records and the committed mark in one database callback. A failure while
 * publishing or committing is undone through the journal. After the commit nothing is rolled back:
 * versions are recorded and leftovers cleared, and an error there leaves the import applied.
 * Digests tie the phases together, so a library that changed since the preview is refused as
 * stale.
 */
#include "orvane/persistence/snapshot/apply.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "snapshot/journal.hpp"
#include "snapshot/records.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "snapshot/guard.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "snapshot/import_support.hpp"

namespace orvane::persistence::snapshot::snapshot_import {
namespace {

using snapshot_format::model::AccountSnapshot;
using sync_contracts::SnapshotApplyError;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotImportReceipt;
using namespace support;

// The digest is taken before the capture is moved into `keep`, since the move may leave the
// snapshot empty. With a null `keep` the capture is dropped and just the digest is returned.
base::Result<std::string, SnapshotApplyError> captured_digest(
    const state::ManagedStorage& storage, sqlite::Connection& connection,
    const sync_contracts::SourceConfigurationExporter& exporter, snapshot_capture::CapturedSnapshot* keep) {
  ORVANE_TRY(captured, snapshot_capture::read(storage, connection, exporter));
  ORVANE_TRY(library_digest, digest(captured->snapshot));
  if (keep != nullptr) *keep = std::move(*captured);
  return std::move(*library_digest);
}

// The library as the preview saw it, read in one deferred transaction.
base::Result<snapshot_capture::CapturedSnapshot, SnapshotApplyError> read_phase(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotImportPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter) {
  ORVANE_TRY(held, import_connection(storage));
  sqlite::Connection& connection = held->connection();
  // A deferred transaction takes its read view at the first read and keeps it, so all reads of the
  // capture on this connection see one database state.
  ORVANE_TRY_VOID(ApplySql::execute(connection, "BEGIN DEFERRED"));
  snapshot_capture::CapturedSnapshot captured;
  // The lambda gives its early returns one exit: whichever step fails, control still reaches the
  // rollback below before the error is passed on. After a successful COMMIT that rollback finds no
  // open transaction.
  auto result = [&]() -> base::Result<void, SnapshotApplyError> {
    ORVANE_TRY(library_digest, captured_digest(storage, connection, exporter, &captured));
    // The plan was computed against one exact library. If the preview saw digest A and a skill has
    // been edited since, the capture now gives B and the import stops here, before a journal
    // exists.
    if (*library_digest != plan.local_digest) return fail(SnapshotApplyError::Kind::Stale);
    ORVANE_TRY_VOID(ApplySql::execute(connection, "COMMIT"));
    return {};
  }();
  state::detail::rollback_if_open(connection);
  if (!result) return std::unexpected(std::move(result).error());
  return captured;
}

// Runs after `publish` has placed the artifacts, and turns them into the library's recorded state.
// The order is check, write, check again, mark: the library must still match the plan's starting
// digest before the first record is written, and must match the journal's target digest
// afterwards. An error from any step makes `apply_snapshot` roll the journal back.
base::Result<void, SnapshotApplyError> commit(const state::ManagedStorage& storage, std::string_view mutation_id,
                                              const sync_contracts::SnapshotImportPlan& plan,
                                              const sync_contracts::SourceConfigurationExporter& exporter,
                                              const sync_contracts::SnapshotDeviceSession& device,
                                              const snapshot_capture::CapturedSnapshot& captured,
                                              const journal::Journal& journal,
                                              const std::optional<SyncConfirmation>& sync) {
  auto stored = [](std::expected<void, state::StateError> done) -> base::Result<void, SnapshotApplyError> {
    if (!done) return std::unexpected(storage_error(done.error()));
    return {};
  };
  return storage.state_store().typed_uow([&](sqlite::Connection& connection) -> base::Result<void, SnapshotApplyError> {
    // Present for a synchronized import alone. It uses the same connection as the record writes
    // and comes first, so a baseline that cannot be confirmed stops the commit before records are
    // touched.
    if (sync) ORVANE_TRY_VOID(sync_baseline::confirm(connection, sync->expected, sync->baseline));
    // The device session was already used to prepare the journal; publishing took time since then,
    // so it is asked again before anything is recorded.
    if (!device.revalidate()) return fail(SnapshotApplyError::Kind::Stale);
    ORVANE_TRY_VOID(entries::validate_applied(journal.entries, storage.file_system()));
    if (journal.native) {
      ORVANE_TRY_VOID(native::validate_state(*journal.native, connection));
      ORVANE_TRY_VOID(journal.validate_native_files(storage.file_system()));
    }
    // The library as the read phase saw it has the digest that phase matched.
    ORVANE_TRY_VOID(validate_import_snapshot(storage, connection, exporter, plan.local_digest,
                                             SnapshotApplyError::Kind::Stale, &captured.snapshot));
    // Installations go before the records: a subagent the target drops can only be deleted
    // once its installation rows are gone.
    ORVANE_TRY_VOID(stored(journal.write_native(connection)));
    ORVANE_TRY_VOID(stored(records::write(connection, captured, plan, journal.hashes, journal.skill_ids)));
    ORVANE_TRY_VOID(stored(entries::write(journal.entries, connection)));
    // The journal's target digest is the target's: a library written equal to the target, file by
    // file by the hashes its capture just took, has it without reading every file once more.
    ORVANE_TRY_VOID(validate_import_snapshot(storage, connection, exporter, journal.target_digest,
                                             SnapshotApplyError::Kind::StateFailed, &plan.snapshot));
    // The same file checks as at the start of the callback, repeated because writing records and
    // capturing the library lie in between. The row is marked committed only after they pass.
    ORVANE_TRY_VOID(entries::validate_applied(journal.entries, storage.file_system()));
    ORVANE_TRY_VOID(journal.validate_native_files(storage.file_system()));
    // Marked through the same connection and callback as the records, so that the journal's state
    // and the library's records change together. A mark written separately could claim a commit
    // whose records are absent, or the reverse.
    ORVANE_TRY(mark, ApplySql::prepare(connection, "UPDATE mutations SET state='committed' WHERE id=?1"));
    mark->bind(1, mutation_id);
    ORVANE_TRY_VOID(ApplySql::run(*mark));
    return {};
  });
}

}  // namespace

// The digest covers the encoded tree, not the in-memory model. A snapshot that cannot be encoded
// therefore has no digest and yields `snapshot_invalid`.
base::Result<std::string, SnapshotApplyError> digest(const AccountSnapshot& snapshot) {
  auto tree = snapshot_format::encode_snapshot(snapshot);
  if (!tree) return std::unexpected(SnapshotApplyError::snapshot_invalid(tree.error()));
  return snapshot_format::snapshot_digest(*tree);
}

// Captures the library afresh and returns `mismatch` unless it is the expected one. When
// `digested` is given, the caller vouches that `expected` is its digest: an equal capture is
// accepted without looking at `expected` at all, so an unrelated pair would pass wrongly. With
// null, the digest is always computed.
base::Result<void, SnapshotApplyError> validate_import_snapshot(
    const state::ManagedStorage& storage, sqlite::Connection& connection,
    const sync_contracts::SourceConfigurationExporter& exporter, std::string_view expected, SnapshotApplyError mismatch,
    const AccountSnapshot* digested) {
  auto captured = snapshot_capture::read(storage, connection, exporter);
  if (!captured) return std::unexpected(SnapshotApplyError(std::move(captured).error()));
  // Inequality is not yet a mismatch; it only loses the shortcut, and the digest below decides.
  if (digested != nullptr && captured->snapshot == *digested) return {};
  ORVANE_TRY(library_digest, digest(captured->snapshot));
  if (*library_digest != expected) return std::unexpected(std::move(mismatch));
  return {};
}

// The shared path of both kinds of import; `sync` is empty for a plain one. `observer` is told of
// the steps "insert", "commit" and "finish" here, and is also handed to `publish`.
base::Result<SnapshotImportReceipt, SnapshotApplyError> apply_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotImportPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter, const sync_contracts::SnapshotDeviceSession& device,
    const std::optional<SyncConfirmation>& sync, const StepObserver& observer,
    const std::optional<std::filesystem::path>& git) {
  auto notify = [&](std::string_view step) {
    if (observer) observer(step);
  };
  // Checked before the lock is requested, so a refused plan neither waits for it nor leaves a
  // journal row.
  ORVANE_TRY_VOID(guard::plan(plan));
  // `lock` stays in scope until return, covering the read, the publishing, the commit and the
  // version recording. Released earlier, another mutation could slip in between the digest check
  // and the writes that rely on it.
  auto lock = storage.acquire_mutation();
  if (!lock) return std::unexpected(storage_error(lock.error()));

  // A version history that is lost refuses the import before it changes anything.
  if (git)
    if (auto ready = lifecycle::version_ledger::ensure_repository(storage, *git); !ready)
      return state_failed(std::string(ready.error().message()));
  ORVANE_TRY(captured, read_phase(storage, plan, exporter));
  ORVANE_TRY_VOID(guard::center_policy(storage, *captured, plan.snapshot));
  const std::string mutation_id = base::uuid_v7();
  ORVANE_TRY(prepared, journal::Journal::prepare(storage, mutation_id, plan, *captured, device));
  journal::Journal& import = *prepared;
  import.git = git;
  // The journal is saved before `publish` writes artifacts. In the other order, a kill in between
  // would leave changed files with no row telling what to undo.
  ORVANE_TRY_VOID(journal::save(storage, mutation_id, import));
  notify("insert");

  // The versions' git work goes on while the artifacts are written; an import that fails before
  // its commit leaves the commits it wrote named by nothing.
  auto ahead = import.versions_ahead(storage, plan.snapshot);
  // `placed` carries the failure of either step, so publishing and committing share the one undo
  // branch below, and `commit` is skipped when publishing failed.
  auto placed = import.publish(storage, mutation_id, plan, observer);
  if (placed) placed = commit(storage, mutation_id, plan, exporter, device, *captured, import, sync);
  if (!placed) {
    // The row becomes RolledBack only once the undo has succeeded. If the undo itself fails, its
    // error is returned in place of the original one and the row keeps its earlier state.
    ORVANE_TRY_VOID(import.rollback(storage));
    ORVANE_TRY_VOID(journal::set_state(storage, mutation_id, state::JournalState::RolledBack));
    return std::unexpected(std::move(placed).error());
  }
  notify("commit");

  // The receipt starts with clean-up pending and is cleared only at the very end, so each earlier
  // way out reports work still to do.
  SnapshotImportReceipt receipt{mutation_id, import.target_digest, true, import.problems()};
  // The commit's last capture read every skill's content and matched it to its hash.
  // The import stands; until its versions are recorded it is not done, and recovery records them.
  std::optional<journal::VersionsAhead> prepared_ahead;
  // Collects the work begun before publishing. If none was started, `record_versions` gets null.
  if (ahead) prepared_ahead = ahead->get();
  if (auto recorded = import.record_versions(storage, mutation_id, &plan.snapshot,
                                             prepared_ahead ? &*prepared_ahead : nullptr);
      !recorded)
    return std::unexpected(SnapshotApplyError::state_failed(
        (recorded.error().detail().empty() ? std::string(recorded.error().code()) : recorded.error().detail()) +
        "; the import is applied but the versions of its skills are not recorded yet: run "
                                    "`orvane skills recover`"));
  // A clean-up that fails is no error, because the import already stands: the caller gets a
  // receipt with `cleanup_pending` still true. The flag is cleared only if the Completed state was
  // stored too.
  if (import.finish(storage)) {
    notify("finish");
    if (journal::set_state(storage, mutation_id, state::JournalState::Completed)) receipt.cleanup_pending = false;
  }
  return receipt;
}

base::Result<SnapshotImportReceipt, SnapshotApplyError> apply_account_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotImportPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter, const sync_contracts::SnapshotDeviceSession& device,
    const StepObserver& observer, const std::optional<std::filesystem::path>& git) {
  return apply_snapshot(storage, plan, exporter, device, std::nullopt, observer, git);
}

// Proves that the plan's parts agree before the lock is taken: the tree has the accepted digest,
// it decodes to the very snapshot to be imported, and that snapshot encodes to the local
// projection digest. Otherwise a baseline could be confirmed for content other than what was
// applied.
base::Result<SnapshotImportReceipt, SnapshotApplyError> apply_synchronized_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotSyncApplyPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter, const sync_contracts::SnapshotDeviceSession& device,
    const StepObserver& observer, const std::optional<std::filesystem::path>& git) {
  const SnapshotApplyError baseline_invalid(SnapshotBaselineError::invalid());
  ORVANE_TRY_VOID(plan.baseline.validate());
  if (snapshot_format::snapshot_digest(plan.tree) != plan.baseline.accepted.snapshot_digest)
    return std::unexpected(baseline_invalid);
  auto decoded = snapshot_format::decode_snapshot(plan.tree);
  if (!decoded) return std::unexpected(SnapshotApplyError::snapshot_invalid(decoded.error()));
  if (*decoded != plan.import.snapshot) return std::unexpected(baseline_invalid);
  // This digest comes from encoding the snapshot anew, while the earlier one is of the tree as
  // delivered. Each is compared with its own baseline field, and the two are not required to be
  // equal.
  ORVANE_TRY(projection, digest(plan.import.snapshot));
  if (*projection != plan.baseline.local_projection_digest) return std::unexpected(baseline_invalid);
  return apply_snapshot(storage, plan.import, exporter, device, SyncConfirmation{plan.baseline, plan.expected}, observer,
                        git);
}

// The empty observer makes the step notices do nothing.
std::expected<SnapshotImportReceipt, SnapshotApplyError> ManagedSnapshotApply::apply_account_snapshot(
    const sync_contracts::SnapshotImportPlan& plan, const sync_contracts::SourceConfigurationExporter& exporter,
    sync_contracts::SnapshotDeviceSession& session) {
  return snapshot_import::apply_account_snapshot(storage_, plan, exporter, session, {}, git());
}

std::expected<SnapshotImportReceipt, SnapshotApplyError> ManagedSnapshotApply::apply_synchronized_snapshot(
    const sync_contracts::SnapshotSyncApplyPlan& plan, const sync_contracts::SourceConfigurationExporter& exporter,
    sync_contracts::SnapshotDeviceSession& session) {
  return snapshot_import::apply_synchronized_snapshot(storage_, plan, exporter, session, {}, git());
}

// Asked anew for each import rather than kept. Without a callable there is no path, and
// `apply_snapshot` then skips its check of the version repository.
std::optional<std::filesystem::path> ManagedSnapshotApply::git() const {
  if (!git_) return std::nullopt;
  return git_();
}

}  // namespace orvane::persistence::snapshot::snapshot_import
