#pragma once
// Small steps the coordinator's review flows share.

#include <expected>
#include <string>

#include "orvane/membership-sync/import_planning.hpp"
#include "orvane/membership-sync/sync_coordinator_error.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/sync-contracts/synchronization/review.hpp"

namespace orvane::membership_sync::review_flow {

// The snapshot a tree holds; a tree that does not decode fails the sync as its snapshot error.
std::expected<snapshot_format::model::AccountSnapshot, SnapshotSyncError> decoded(
    snapshot_format::SnapshotFileTree tree);

// An apply that failed after `protection` was taken, as the review's failure (a map for
// `base::failure_as`); the receipt must outlive the call.
inline auto protected_apply_of(const sync_contracts::SnapshotImportProtectionReceipt& protection) {
  return [&protection](const SnapshotSyncApplyError& error) {
    return SnapshotSyncReviewError::protected_apply(protection, error);
  };
}

// The import token of a prepared import; a failure is the backup kind's snapshot invalid.
std::expected<std::string, SnapshotSyncReviewError> import_token(const PreparedSnapshotImport& prepared);

// The identity a review's token is computed over.
std::expected<sync_contracts::SnapshotSyncReviewIdentity, SnapshotSyncReviewError> identity(
    const PreparedSnapshotImport& prepared, const ObservedReview& observation, const AccountAccess& access,
    const SnapshotSourceMappings& mappings);

// The import token still matches the identity's, else confirmation required.
std::expected<void, SnapshotSyncReviewError> same_import(const PreparedSnapshotImport& prepared,
                                                         const sync_contracts::SnapshotSyncReviewIdentity& identity);

// The access is the device and account the identity was computed for.
bool same_requester(const sync_contracts::SnapshotSyncReviewIdentity& identity, const AccountAccess& access);

}  // namespace orvane::membership_sync::review_flow
