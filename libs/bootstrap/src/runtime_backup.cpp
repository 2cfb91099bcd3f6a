// The runtime's backup operations: each enters the call gate and hands the work to the
// membership-sync feature; its failure is the backup kind.

#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/base/try.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;
using membership_sync::PreparedSnapshotImport;
using sync_contracts::ProtectedSnapshotImportReceipt;
using sync_contracts::SnapshotExportReceipt;

// Turns the feature's expected into the runtime's Result. An error leaves through ORVANE_TRY,
// converted on the way to the runtime's error type, and a value is moved out, so move-only results
// pass as well.
template <typename T>
Runtime::Result<T> backup_result(std::expected<T, membership_sync::SnapshotBackupError> result) {
  ORVANE_TRY(value, std::move(result));
  return std::move(*value);
}

}  // namespace

Runtime::Result<SnapshotExportReceipt> Runtime::export_account_backup_folder(
    const sync_contracts::SnapshotBackupFolder& folder) {
  // The lease is a named local, so it lasts until the return expression has been evaluated and
  // covers the whole feature call. A refused entry returns here, before the feature is touched.
  ORVANE_TRY(lease, calls::enter(state_->gate));
  return backup_result(state_->membership_sync->export_backup_folder(folder));
}

Runtime::Result<PreparedSnapshotImport> Runtime::prepare_account_backup_import(
    const fs::path& folder, const sync_contracts::SnapshotSourceMappings& mappings) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  return backup_result(state_->membership_sync->prepare_backup_import(folder, mappings));
}

Runtime::Result<ProtectedSnapshotImportReceipt> Runtime::import_account_backup(
    const sync_contracts::SnapshotBackupImportRequest& request) {
  // An import changes stored state, so it enters through enter_change, which also takes the
  // storage, instead of the plain enter that exports, reads and preparation use.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  return backup_result(state_->membership_sync->import_backup(request));
}

Runtime::Result<snapshot_format::model::AccountSnapshot> Runtime::read_account_backup(const fs::path& folder) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  return backup_result(state_->membership_sync->read_backup(folder));
}

Runtime::Result<SnapshotExportReceipt> Runtime::export_account_backup(const fs::path& destination) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  return backup_result(state_->membership_sync->export_backup(destination));
}

// Second half of the import begun by prepare_account_backup_import. The destination stays empty
// unless the protection choice holds a LocalBackup.
Runtime::Result<ProtectedSnapshotImportReceipt> Runtime::apply_prepared_account_import(
    const PreparedSnapshotImport& prepared, std::string_view confirmation,
    const sync_contracts::SnapshotBackupProtectionChoice& protection) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  std::optional<fs::path> destination;
  if (const auto* local =
          std::get_if<sync_contracts::SnapshotBackupProtectionChoice::LocalBackup>(&protection.value)) {
    // The chosen folder is checked before the import starts, so a rejected folder returns its
    // error with nothing applied.
    ORVANE_TRY(checked, backup_result(membership_sync::backup::destination(local->folder)));
    destination = std::move(*checked);
  }
  return backup_result(state_->membership_sync->apply_prepared_import(prepared, confirmation, destination));
}

// Shares ownership and takes no lease, so the gate does not cover calls made through the returned
// pointer.
std::shared_ptr<const membership_sync::MembershipSyncFeature> Runtime::membership_sync() const {
  return state_->membership_sync;
}

}  // namespace orvane::bootstrap
