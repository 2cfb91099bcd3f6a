#pragma once
// Replacing the whole local library by a snapshot the user reviewed (a backup, a chosen cloud
// version, or the accepted cloud state of a synchronisation) as one journaled mutation of kind
// "import_account_snapshot".
//
// Under the mutation lock the library is captured again and must still digest to what the
// preview saw; then every distinct content is staged and committed, the agents' links are
// applied and the native subagent files rewritten, each step recorded in the journal row.
// One immediate transaction then checks that nothing moved meanwhile (the device, the links,
// the native files, the library), writes every record (and, for a synchronisation, confirms the
// baseline) and marks the row "committed"; the leftovers are cleaned and the row "completed".
// A failure before that commit undoes what was placed and marks the row "rolled_back" (or
// leaves it "prepared" for recovery when even undoing fails); a failure after it is not an
// error: the receipt says `cleanupPending` and recovery finishes it. With a git executable the
// imported skills' versions are recorded after the commit, before the leftovers go.
//
// The local library and the target are compared only through their import digests. Failures
// are `SnapshotApplyError`s: storage failures map to "busy", "state_incomplete" or
// "state_failed"; capture failures keep their own codes.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::snapshot::snapshot_import {

using sync_contracts::SnapshotApplyError;

// Told after every step of an import that changed the disk or the journal ("insert",
// "artifact", "directory-made" (before it is recorded), "directory", "staged", "published",
// "native", "commit", "finish"), so that tests can cut an import short there. Does nothing by
// default.
using StepObserver = std::function<void(std::string_view step)>;

// The `snapshot_digest` of the model's encoded file tree; "snapshot_invalid" when it does not encode.
base::Result<std::string, SnapshotApplyError> digest(const snapshot_format::model::AccountSnapshot& snapshot);

// Captures the library inside the caller's open transaction and compares its digest with
// `expected`; `mismatch` when they differ, the capture's failure as it is. `digested`, when
// given, is a snapshot known to have that digest: a capture equal to it has it too (equal
// snapshots encode to the same tree, and the capture matched every file to its hash), so its
// files are not read again for the digest.
base::Result<void, SnapshotApplyError> validate_import_snapshot(
    const state::ManagedStorage& storage, sqlite::Connection& connection,
    const sync_contracts::SourceConfigurationExporter& exporter, std::string_view expected,
    sync_contracts::SnapshotApplyError mismatch, const snapshot_format::model::AccountSnapshot* digested = nullptr);

// What a synchronisation adds to an import: the baseline confirmed with the records.
struct SyncConfirmation {
  sync_contracts::SnapshotSyncBaseline baseline;
  std::optional<sync_contracts::SnapshotSyncBaseline> expected;
};

base::Result<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotImportPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter, const sync_contracts::SnapshotDeviceSession& device,
    const std::optional<SyncConfirmation>& sync, const StepObserver& observer = {},
    const std::optional<std::filesystem::path>& git = std::nullopt);

base::Result<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_account_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotImportPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter, const sync_contracts::SnapshotDeviceSession& device,
    const StepObserver& observer = {}, const std::optional<std::filesystem::path>& git = std::nullopt);

// Before any lock: the baseline validates, the accepted tree digests to its acceptance and
// decodes to the plan's snapshot, and the snapshot digests to its local projection
// ("snapshot_baseline_invalid" otherwise, "snapshot_invalid" for a tree or snapshot that does
// not digest or decode); then the import with the baseline's confirmation.
base::Result<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_synchronized_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SnapshotSyncApplyPlan& plan,
    const sync_contracts::SourceConfigurationExporter& exporter, const sync_contracts::SnapshotDeviceSession& device,
    const StepObserver& observer = {}, const std::optional<std::filesystem::path>& git = std::nullopt);

// Both apply ports over a copy of the storage. Calls may come from any thread: each one takes
// the mutation lock.
class ManagedSnapshotApply final : public sync_contracts::AccountSnapshotApply,
                                   public sync_contracts::AccountSnapshotSyncApply {
public:
  // `git`, asked at every apply, names the git that records the imported skills' versions;
  // none records none.
  explicit ManagedSnapshotApply(state::ManagedStorage storage, std::function<std::optional<std::filesystem::path>()> git = {})
      : storage_(std::move(storage)), git_(std::move(git)) {}

  std::expected<sync_contracts::SnapshotImportReceipt, sync_contracts::SnapshotApplyError> apply_account_snapshot(
      const sync_contracts::SnapshotImportPlan& plan, const sync_contracts::SourceConfigurationExporter& exporter,
      sync_contracts::SnapshotDeviceSession& session) override;
  std::expected<sync_contracts::SnapshotImportReceipt, sync_contracts::SnapshotApplyError> apply_synchronized_snapshot(
      const sync_contracts::SnapshotSyncApplyPlan& plan, const sync_contracts::SourceConfigurationExporter& exporter,
      sync_contracts::SnapshotDeviceSession& session) override;

private:
  std::optional<std::filesystem::path> git() const;

  state::ManagedStorage storage_;
  std::function<std::optional<std::filesystem::path>()> git_;
};

// Registers the recovery of "import_account_snapshot" rows: prepared rows are rolled back,
// committed and completed ones finished again. A row that cannot be settled is reported as
// "account import recovery required" and stays for the next start. Call before
// `ManagedStorage::recover`.
void register_import_recovery(state::ManagedStorage& storage);

}  // namespace orvane::persistence::snapshot::snapshot_import
