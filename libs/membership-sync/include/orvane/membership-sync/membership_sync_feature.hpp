#pragma once
// MembershipSyncFeature: the local half of cloud sync and of backups. It reads the library as a
// snapshot, plans imports, writes and reads backup folders, carries out the user's protection
// choice, and applies imported or synchronised state through the state store. The sync engine
// itself only deals with repositories and the service; whenever the library must be read,
// protected or overwritten it comes here.
//
// Every step that can refuse (token, digests, provider identities, the source-operation guard)
// runs before anything is written; after a protection was taken, a failing apply is reported
// with the protection's receipt. Leases, guards and device sessions are scoped to one call and
// released in reverse order (session, guard, lease). The cloud entry points hold the account's
// lease while they read or overwrite the library; backups take none.
//
// Immutable after construction (but for `with_sync_application`); shared by the runtime's
// worker threads.

#include <expected>
#include <future>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/account-contracts/account_access_authority.hpp"
#include "orvane/membership-sync/backup_error.hpp"
#include "orvane/membership-sync/import_planning.hpp"
#include "orvane/membership-sync/sync_error.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/port_fwd.hpp"
#include "orvane/sync-contracts/synchronization/operation.hpp"

namespace orvane::membership_sync {

namespace backup {
// The new folder `name` in `parent`. The name must hold no "/" or "\" and pass the snapshot
// path rule (no ".", "..", no reserved characters); else "snapshot_backup_folder_invalid".
// Whether it exists is the folder store's business.
std::expected<std::filesystem::path, SnapshotBackupError> destination(const sync_contracts::SnapshotBackupFolder& folder);
}  // namespace backup

struct MembershipSyncPorts {
  std::shared_ptr<const sync_contracts::AccountSnapshotCapture> capture;
  std::shared_ptr<const sync_contracts::SourceConfigurationExporter> exporter;
  std::shared_ptr<sync_contracts::SnapshotDirectoryStore> directory;
  std::shared_ptr<const sync_contracts::SourceConfigurationRestorer> restorer;
  std::shared_ptr<sync_contracts::AccountSnapshotApply> apply;
  std::shared_ptr<const sync_contracts::SnapshotSourceOperationBoundary> boundary;
  std::shared_ptr<sync_contracts::SnapshotDevicePlanner> planner;
};

// The signed-in account of the current cloud operation and the authority that leases it.
struct AccountGuard {
  std::shared_ptr<account_contracts::AccountAccessAuthority> authority;
  account_contracts::AccountAccess access;
};

// Synchronised state to apply: the planned import of the target, its tree, the baseline that
// becomes current and the one expected to be current now.
struct SnapshotSyncApplyRequest {
  PreparedSnapshotImport prepared;
  sync_contracts::SnapshotFileTree tree;
  sync_contracts::SnapshotSyncBaseline baseline;
  std::optional<sync_contracts::SnapshotSyncBaseline> previous;
};

struct AppliedSyncState {
  sync_contracts::SnapshotImportReceipt imported;
  sync_contracts::SnapshotSyncBaseline baseline;
  // Left empty here; the flows that protected the library fill it in.
  std::optional<sync_contracts::SnapshotImportProtectionReceipt> protection;
};

class MembershipSyncFeature {
public:
  explicit MembershipSyncFeature(MembershipSyncPorts ports);

  // Sets (or replaces) the port through which synchronised state is applied.
  MembershipSyncFeature with_sync_application(std::shared_ptr<sync_contracts::AccountSnapshotSyncApply> apply) &&;

  // The library as a file tree; an encoding failure is the capture's snapshot-invalid case.
  std::expected<sync_contracts::SnapshotFileTree, SnapshotCaptureError> snapshot_tree() const;
  using LibraryRead = std::expected<sync_contracts::SnapshotFileTree, SnapshotCaptureError>;

  // --- planning ----------------------------------------------------------------------------------
  // Validates the target, checks the mappings against its sources (before the library is
  // read), captures the library, previews, and prepares every source (a refusal is a problem
  // and a deferred configuration, never a failure). `read`: as the preview takes it.
  std::expected<PreparedSnapshotImport, SnapshotBackupError> prepare_snapshot_import(
      const snapshot_format::model::AccountSnapshot& target, const SnapshotSourceMappings& mappings,
      const ReadTreeDigest* read = nullptr) const;

  // --- backups -----------------------------------------------------------------------------------
  std::expected<sync_contracts::SnapshotExportReceipt, SnapshotBackupError> export_backup_folder(
      const sync_contracts::SnapshotBackupFolder& folder) const;
  // Refuses destinations inside, around or on the library's folders and this device's agent folders.
  std::expected<sync_contracts::SnapshotExportReceipt, SnapshotBackupError> export_backup(
      const std::filesystem::path& destination) const;
  // The backup folder verified against its manifest and decoded.
  std::expected<snapshot_format::model::AccountSnapshot, SnapshotBackupError> read_backup(
      const std::filesystem::path& folder) const;
  std::expected<PreparedSnapshotImport, SnapshotBackupError> prepare_backup_import(
      const std::filesystem::path& folder, const SnapshotSourceMappings& mappings) const;
  // A local-backup folder name is checked before the backup is read.
  std::expected<sync_contracts::ProtectedSnapshotImportReceipt, SnapshotBackupError> import_backup(
      const sync_contracts::SnapshotBackupImportRequest& request) const;
  // `protection`: the new backup folder to write first, or none for a direct overwrite.
  std::expected<sync_contracts::ProtectedSnapshotImportReceipt, SnapshotBackupError> apply_prepared_import(
      const PreparedSnapshotImport& prepared, std::string_view confirmation,
      const std::optional<std::filesystem::path>& protection) const;
  // Writes the backup of `tree` (or nothing for a direct overwrite) and says what was taken.
  std::expected<sync_contracts::SnapshotImportProtectionReceipt, SnapshotBackupError> protect_import(
      const std::optional<std::filesystem::path>& protection, const sync_contracts::SnapshotFileTree& tree,
      const sync_contracts::SnapshotDeviceSession& session) const;

  // --- synchronised state --------------------------------------------------------------------------
  std::expected<sync_contracts::SnapshotFileTree, SnapshotSyncApplyError> capture_for_sync(
      const AccountGuard& guard) const;
  // As above, with the library read ahead by `snapshot_tree` (on another thread) in place of
  // reading it now: the lease is taken as before and the read waited for under it.
  std::expected<sync_contracts::SnapshotFileTree, SnapshotSyncApplyError> capture_for_sync(
      const AccountGuard& guard, std::future<LibraryRead> read_ahead) const;
  // Newer cloud state over a library that is still the previous baseline's.
  std::expected<AppliedSyncState, SnapshotSyncApplyError> apply_for_account(
      const AccountGuard& guard, std::string_view expected_local_digest, const sync_contracts::SnapshotFileTree& tree,
      const std::optional<sync_contracts::SnapshotSyncBaseline>& previous,
      const sync_contracts::SnapshotSyncBaseline& baseline) const;
  // The same without the lease.
  std::expected<AppliedSyncState, SnapshotSyncApplyError> apply_confirmed_sync(
      std::string_view expected_local_digest, const sync_contracts::SnapshotFileTree& tree,
      const std::optional<sync_contracts::SnapshotSyncBaseline>& previous,
      const sync_contracts::SnapshotSyncBaseline& baseline) const;
  std::expected<AppliedSyncState, SnapshotSyncApplyError> apply_reviewed_sync(
      const AccountGuard& guard, const SnapshotSyncApplyRequest& request) const;
  // The common apply: "state_failed" without a sync-application port, "snapshot_import_stale"
  // when the library moved since the plan.
  std::expected<AppliedSyncState, SnapshotSyncApplyError> submit_sync(const SnapshotSyncApplyRequest& request) const;
  // Protection before a reviewed cloud state or a restored version overwrites the library the
  // user reviewed (whose digest is `expected_local_digest`).
  std::expected<sync_contracts::SnapshotImportProtectionReceipt, SnapshotSyncApplyError> protect_history_restore(
      const AccountGuard& guard, std::string_view expected_local_digest,
      const std::optional<std::filesystem::path>& protection) const;

  // Before an interrupted reviewed apply resumes: a recorded local backup must still read back
  // whole, with `expected_digest`; otherwise "snapshot_sync_saved_protection_unavailable". A
  // retained cloud version or a direct overwrite has nothing here to check.
  std::expected<void, SnapshotSyncError> verify_saved_protection(
      const sync_contracts::SnapshotPendingProtection& protection, std::string_view expected_digest) const;

private:
  // The provider identities of both snapshots' sources, held off other source operations.
  std::expected<std::unique_ptr<sync_contracts::SnapshotSourceOperationGuard>, SnapshotApplyError> source_boundary(
      const snapshot_format::model::AccountSnapshot& local, const snapshot_format::model::AccountSnapshot& target) const;

  MembershipSyncPorts ports_;
  std::shared_ptr<sync_contracts::AccountSnapshotSyncApply> sync_application_;
};

}  // namespace orvane::membership_sync
