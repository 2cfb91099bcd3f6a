#pragma once
// FileSnapshotSyncActivityStore: how cloud synchronisation last went, one small file per sync
// owner (account, device, service origin) under the data directory.
//
// Layout under the base directory:
//   sync-activity/                 made on the first write; must be a real directory
//   sync-activity/<owner key>.json the owner's record (compact JSON), replaced atomically
//   sync-activity/<owner key>.lock its writers' lock file, made empty, never removed
// The owner key is the lowercase hex SHA-256 of the owner's compact JSON. Readers take no lock
// (a record appears whole through its rename); writers of one owner exclude each other, across
// threads and processes, through the lock file, without waiting ("snapshot_sync_busy").
// A record the store cannot read is never repaired: it stays "snapshot_baseline_invalid".

#include <expected>
#include <filesystem>
#include <optional>

#include "orvane/base/file_system.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

// Records are read up to 4 MiB, but the strict reader takes at most 1 MiB: writes stop there.
inline constexpr std::size_t max_activity_file_bytes = 4'194'304;
inline constexpr std::size_t max_activity_record_bytes = 1'048'576;

class FileSnapshotSyncActivityStore final : public sync_contracts::SnapshotSyncActivityStore {
public:
  explicit FileSnapshotSyncActivityStore(std::filesystem::path base,
                                         const base::FileSystem& file_system = *base::real_file_system());

  std::expected<std::optional<sync_contracts::SnapshotSyncActivity>, sync_contracts::SnapshotBaselineError> read(
      const sync_contracts::SnapshotSyncOwner& owner) const override;
  // Refuses a record whose text is over 1 MiB or whose times are 0 ("snapshot_baseline_invalid"):
  // it could never be read back.
  std::expected<void, sync_contracts::SnapshotBaselineError> compare_and_swap(
      const std::optional<sync_contracts::SnapshotSyncActivity>& expected,
      const sync_contracts::SnapshotSyncActivity& activity) override;

  // The owner's activity file; none when the folder does not exist and `create` is false.
  std::expected<std::optional<std::filesystem::path>, sync_contracts::SnapshotBaselineError> path(
      const sync_contracts::SnapshotSyncOwner& owner, bool create) const;

private:
  std::filesystem::path base_;
  const base::FileSystem* file_system_;
};

}  // namespace orvane::host_services
