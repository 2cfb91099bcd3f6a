#pragma once
// Small checks the engine's steps share.

#include <string>

#include "orvane/base/try.hpp"

#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/sync-contracts/port.hpp"
#include "known_projections.hpp"

namespace orvane::membership_sync::steps {

using GitKind = SnapshotGitError::Kind;
using RemoteKind = SnapshotRemoteError::Kind;
using TransferKind = SnapshotGitTransferError::Kind;
using BaselineKind = SnapshotBaselineError::Kind;
using SyncKind = SnapshotSyncError::Kind;

// The tree decodes as a valid snapshot; the model is dropped.
inline base::Result<void, SnapshotSyncError> decodes(const snapshot_format::SnapshotFileTree& tree) {
  ORVANE_TRY_VOID(snapshot_format::check_decodes(tree));
  return {};
}

inline base::Result<std::string, SnapshotSyncError> projection_digest(const snapshot_format::SnapshotFileTree& tree) {
  ORVANE_TRY(digest, snapshot_format::snapshot_projection_digest(tree));
  return std::move(*digest);
}

// As projection_digest, for a tree whose snapshot digest is known; remembered for the process.
inline base::Result<std::string, SnapshotSyncError> projection_digest(const snapshot_format::SnapshotFileTree& tree,
                                                                      const std::string& snapshot_digest) {
  if (auto known = known_projection(snapshot_digest)) return std::move(*known);
  ORVANE_TRY(digest, snapshot_format::snapshot_projection_digest(tree));
  remember_projection(snapshot_digest, *digest);
  return std::move(*digest);
}

// The access is of `account_id` and carries a well-formed secret.
inline base::Result<void, SnapshotSyncError> credentials_of(const AccountAccess& access, std::string_view account_id) {
  if (access.account_id != account_id || !access.access_token.is_valid())
    return std::unexpected(SnapshotRemoteError(
        account_contracts::AccountError(account_contracts::AccountError::Kind::CredentialsInvalid)));
  return {};
}

// The tree of `revision` has exactly the baseline's two digests.
inline base::Result<snapshot_format::SnapshotFileTree, SnapshotSyncError> baseline_tree(
    const sync_contracts::SnapshotGitStore& store, const SnapshotSyncBaseline& baseline) {
  ORVANE_TRY(tree, store.read(baseline.accepted.revision));
  if (snapshot_format::snapshot_digest(*tree) != baseline.accepted.snapshot_digest)
    return std::unexpected(SyncKind::BaselineContentMismatch);
  ORVANE_TRY(projection, projection_digest(*tree, baseline.accepted.snapshot_digest));
  if (*projection != baseline.local_projection_digest) return std::unexpected(SyncKind::BaselineContentMismatch);
  return std::move(*tree);
}

inline SnapshotSyncError remote_changed() { return SnapshotGitTransferError(TransferKind::RemoteChanged); }

}  // namespace orvane::membership_sync::steps
