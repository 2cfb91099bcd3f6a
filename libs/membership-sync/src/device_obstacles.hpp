#pragma once
// What stands in the way of an import on this device: for each skill the target enables for an
// agent that the local library does not, an entry that already exists where the link would be
// made. The import itself refuses such an entry; the preview names it with its path first.

#include <vector>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::membership_sync {

std::vector<sync_contracts::SnapshotDeviceObstacle> device_obstacles(
    const snapshot_format::model::AccountSnapshot& local, const snapshot_format::model::AccountSnapshot& target,
    const sync_contracts::SnapshotDeviceSession& session);

}  // namespace orvane::membership_sync
