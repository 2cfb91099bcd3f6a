#pragma once
// The local tree's snapshot digest and projection digest, found on a helper thread from the moment
// a pass knows it commits a new local state: the pass then waits on git and the network, and asks
// for them only afterwards. Asked on the pass's thread only.

#include <optional>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/membership-sync/sync_error.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/snapshot-format/model.hpp"

namespace orvane::membership_sync {

class LocalTreeDigests {
public:
  // `tree` outlives this.
  explicit LocalTreeDigests(const snapshot_format::SnapshotFileTree& tree);

  const std::string& snapshot_digest();
  const base::Result<std::string, SnapshotSyncError>& projection_digest();

private:
  struct Digests {
    std::string snapshot;
    base::Result<std::string, SnapshotSyncError> projection;
  };
  const Digests& digests();

  std::optional<Digests> found_;
  base::Beside<Digests> beside_;
};

// The run's local tree's digests: those found beside it, else found now.
std::string local_snapshot_digest(const SyncRun& run);
base::Result<std::string, SnapshotSyncError> local_projection_digest(const SyncRun& run);

}  // namespace orvane::membership_sync
