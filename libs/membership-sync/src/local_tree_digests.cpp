/*
 * Computes the local tree's snapshot and projection digests on a helper started at construction,
 * and hands both out from one stored result. The two free functions use that result when the run
 * has one and otherwise compute on the spot.
 */
#include "local_tree_digests.hpp"

#include "orvane/snapshot-format/digest.hpp"
#include "sync_steps.hpp"

namespace orvane::membership_sync {

LocalTreeDigests::LocalTreeDigests(const snapshot_format::SnapshotFileTree& tree)
    : beside_([&tree] { return Digests{snapshot_format::snapshot_digest(tree), steps::projection_digest(tree)}; }) {}

const LocalTreeDigests::Digests& LocalTreeDigests::digests() {
  // The first call waits for the helper; later calls return references into the same stored pair.
  if (!found_) found_ = beside_.get();
  return *found_;
}

const std::string& LocalTreeDigests::snapshot_digest() { return digests().snapshot; }

const base::Result<std::string, SnapshotSyncError>& LocalTreeDigests::projection_digest() {
  return digests().projection;
}

std::string local_snapshot_digest(const SyncRun& run) {
  if (run.local_digests) return run.local_digests->snapshot_digest();
  return snapshot_format::snapshot_digest(run.local_tree);
}

base::Result<std::string, SnapshotSyncError> local_projection_digest(const SyncRun& run) {
  if (run.local_digests) return run.local_digests->projection_digest();
  return steps::projection_digest(run.local_tree);
}

}  // namespace orvane::membership_sync
