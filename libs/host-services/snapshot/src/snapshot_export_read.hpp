#pragma once
// Reading a backup folder against its manifest (also the writer's read-back of its staging folder).

#include <expected>
#include <filesystem>

#include "orvane/base/file_system.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services::snapshot_export {

std::expected<sync_contracts::SnapshotFileTree, sync_contracts::SnapshotDirectoryError> read_package(
    const base::FileSystem& file_system, const std::filesystem::path& folder);
// The same with the tree's snapshot digest: the skills' files are read once, by that digest,
// which checks each against its manifest digest; refused as above.
std::expected<sync_contracts::DigestedSnapshotFileTree, sync_contracts::SnapshotDirectoryError> read_digested_package(
    const base::FileSystem& file_system, const std::filesystem::path& folder);

}  // namespace orvane::host_services::snapshot_export
