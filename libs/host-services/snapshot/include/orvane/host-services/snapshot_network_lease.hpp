#pragma once
// The network lease of a sync repository: every fetch, push and acceptance read holds it, so at
// most one network operation runs on a local repository at a time, across threads and across
// the desktop and command-line programs.
//
// Files in the repository folder:
//   network.lock         an empty private file; an exclusive advisory lock on it is the lease
//   network-owner.json   {"account_id","origin","generation"}, written once by the first
//                        network operation and never rewritten
// From the first operation on, the repository serves only that account, origin and generation.
// Taking the lease never waits: a held lease is "snapshot_git_transfer_busy" at once. The
// operating system releases the lock when the holding process dies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/sync-contracts/transfer.hpp"

namespace orvane::host_services {

class GitSnapshotStore;
using sync_contracts::SnapshotGitTransferError;

inline constexpr std::string_view network_lock_name = "network.lock";
inline constexpr std::string_view network_owner_name = "network-owner.json";
inline constexpr std::size_t max_network_owner_bytes = 1024;

// The owner record of a repository's network state.
struct SnapshotNetworkBinding {
  std::string account_id;
  // The ASCII serialisation of the sync origin, without a trailing slash.
  std::string origin;
  std::uint64_t generation = 0;

  friend bool operator==(const SnapshotNetworkBinding&, const SnapshotNetworkBinding&) = default;
};

// The held lock; releasing it (destruction) unlocks and closes the file.
class SnapshotNetworkLease {
public:
  explicit SnapshotNetworkLease(base::UniqueFd lock) : lock_(std::move(lock)) {}
  SnapshotNetworkLease(SnapshotNetworkLease&&) noexcept = default;
  SnapshotNetworkLease& operator=(SnapshotNetworkLease&&) noexcept = default;
  ~SnapshotNetworkLease();

private:
  base::UniqueFd lock_;
};

// Checks the store's repository, takes the lock and holds the owner record against `expected`
// (writing it when the repository has none yet). A different account or origin is
// "snapshot_git_remote_invalid", another generation "snapshot_git_remote_generation_changed";
// a lock file or owner record that is not a regular file or not the record is
// "snapshot_git_repository_invalid".
std::expected<SnapshotNetworkLease, SnapshotGitTransferError> acquire_snapshot_network_lease(
    const GitSnapshotStore& store, const SnapshotNetworkBinding& expected);

// Writes the owner record through a temporary file that is moved to its name only while the
// name is free; of two racing writers one creates it and the other gets
// "snapshot_git_transfer_unavailable". Leaves no temporary file behind.
std::expected<void, SnapshotGitTransferError> write_snapshot_network_binding(
    const std::filesystem::path& repository, const SnapshotNetworkBinding& binding,
    const base::FileSystem& files = *base::real_file_system());

}  // namespace orvane::host_services
