// Steps shared by the cloud-restore, history-restore and conflict flows.

#include "review_flows.hpp"

#include "orvane/base/try.hpp"

namespace orvane::membership_sync::review_flow {

// Ties a confirmed review to one import, one device and one account. import_token derives a token
// from the import's preview and sources, and identity stores it beside the observed revision and
// baselines. same_import later derives the token again, so an import that was prepared anew passes
// only if both tokens are equal. same_requester covers the device and account, which same_import
// does not compare.
std::expected<snapshot_format::model::AccountSnapshot, SnapshotSyncError> decoded(
    snapshot_format::SnapshotFileTree tree) {
  ORVANE_TRY(snapshot, snapshot_format::decode_snapshot(std::move(tree)));
  return std::move(*snapshot);
}

std::expected<std::string, SnapshotSyncReviewError> import_token(const PreparedSnapshotImport& prepared) {
  auto token = snapshot_import_confirmation(prepared.preview, prepared.sources);
  if (!token) return std::unexpected(SnapshotBackupError(std::move(token).error()));
  return std::move(*token);
}

std::expected<sync_contracts::SnapshotSyncReviewIdentity, SnapshotSyncReviewError> identity(
    const PreparedSnapshotImport& prepared, const ObservedReview& observation, const AccountAccess& access,
    const SnapshotSourceMappings& mappings) {
  // The token comes first, so a failure returns its error before an identity is built.
  ORVANE_TRY(token, import_token(prepared));
  return sync_contracts::SnapshotSyncReviewIdentity{mappings,
                                                    access.device_id,
                                                    observation.local_revision,
                                                    observation.local_baseline,
                                                    observation.cloud_baseline,
                                                    std::move(*token)};
}

std::expected<void, SnapshotSyncReviewError> same_import(const PreparedSnapshotImport& prepared,
                                                         const sync_contracts::SnapshotSyncReviewIdentity& identity) {
  ORVANE_TRY(token, import_token(prepared));
  if (*token != identity.import_confirmation) return std::unexpected(SnapshotSyncReviewError::confirmation_required());
  return {};
}

bool same_requester(const sync_contracts::SnapshotSyncReviewIdentity& identity, const AccountAccess& access) {
  // Both must match: another device of the same account is refused, and so is the same device
  // under another account.
  return access.device_id == identity.device_id && access.account_id == identity.remote.binding.account_id;
}

}  // namespace orvane::membership_sync::review_flow
