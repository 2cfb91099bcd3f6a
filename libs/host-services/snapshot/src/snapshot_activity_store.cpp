// The sync activity files: one record per owner, compare-and-swapped under a per-owner lock.

#include "orvane/host-services/snapshot_activity_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/protected_file.hpp"
#include "bounded_read.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncActivity;
using sync_contracts::SnapshotSyncOwner;
using BaselineKind = SnapshotBaselineError::Kind;

constexpr std::string_view activity_folder = "sync-activity";

// The stored record for `owner`, none when there is no file.
std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> read_file(
    const fs::path& path, const SnapshotSyncOwner& owner, const base::FileSystem& files) {
  // The link itself is examined, not its target, so a symbolic link in the record's place fails
  // the regular-file test below.
  auto info = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    // Only a missing file means "no record yet"; any other failure is an error, so a caller does
    // not mistake an unreadable record for a first run.
    if (info.error().value() == ENOENT) return std::nullopt;
    return std::unexpected(BaselineKind::Invalid);
  }
  if (!S_ISREG(info->st_mode) || info->st_size > static_cast<off_t>(max_activity_file_bytes))
    return std::unexpected(BaselineKind::Invalid);
  auto file = read_protected_file(path);
  if (!file) return std::unexpected(BaselineKind::Invalid);
  auto text = snapshot_files::read_at_most(file->get(), max_activity_file_bytes);
  if (!text) return std::unexpected(BaselineKind::StorageUnavailable);
  // The size is tested again on the bytes read, because the file may have grown since the first
  // check.
  if (text->size() > max_activity_file_bytes) return std::unexpected(BaselineKind::Invalid);
  auto activity = sync_contracts::read_sync_activity(*text);
  if (!activity) return std::unexpected(BaselineKind::Invalid);
  // The record must name the owner it was looked up for, and a time of zero is refused. A missing
  // success time is allowed: an attempt may not have succeeded yet.
  if (activity->owner != owner || activity->last_attempt_at == 0 ||
      (activity->last_success_at && *activity->last_success_at == 0))
    return std::unexpected(BaselineKind::Invalid);
  return std::move(*activity);
}

}  // namespace

// Keeps a pointer to the file system, which must outlive the store.
FileSnapshotSyncActivityStore::FileSnapshotSyncActivityStore(fs::path base, const base::FileSystem& file_system)
    : base_(std::move(base)), file_system_(&file_system) {}

// Gives the record's path, or none when the folder does not exist. The base folder must exist
// already, even for a read, because resolving it fails otherwise.
std::expected<std::optional<fs::path>, SnapshotBaselineError> FileSnapshotSyncActivityStore::path(
    const SnapshotSyncOwner& owner, bool create) const {
  ORVANE_TRY_VOID(owner.validate());
  std::error_code error;
  const fs::path base = fs::canonical(base_, error);
  if (error) return std::unexpected(BaselineKind::StorageUnavailable);
  const fs::path folder = base / activity_folder;
  if (create) {
    // An existing folder is fine, as another process may have made it first; whatever is there
    // still has to pass the checks below.
    auto made = file_system_->mkdirat(AT_FDCWD, folder, 0777);
    if (!made && made.error() != std::errc::file_exists) return std::unexpected(BaselineKind::StorageUnavailable);
  }
  auto info = file_system_->fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    if (info.error().value() == ENOENT) return std::nullopt;
    return std::unexpected(BaselineKind::Invalid);
  }
  if (!S_ISDIR(info->st_mode)) return std::unexpected(BaselineKind::Invalid);
  const fs::path canonical = fs::canonical(folder, error);
  if (error) return std::unexpected(BaselineKind::StorageUnavailable);
  // The base is already resolved, so a difference can only come from the last component, such as a
  // link put there after the check above.
  if (canonical != folder) return std::unexpected(BaselineKind::Invalid);
  ORVANE_TRY(name, owner.activity_file_name());
  return folder / *name;
}

// A missing folder and a missing file both read as no record. No lock is taken, so the result may
// be outdated by the time it is used; compare_and_swap then answers Stale.
std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> FileSnapshotSyncActivityStore::read(
    const SnapshotSyncOwner& owner) const {
  ORVANE_TRY(file, path(owner, false));
  if (!*file) return std::nullopt;
  return read_file(**file, owner, *file_system_);
}

// An empty expected value means the caller believes no record exists yet. The lock is not waited
// for: if another holder has it, the call returns SyncBusy at once.
std::expected<void, SnapshotBaselineError> FileSnapshotSyncActivityStore::compare_and_swap(
    const std::optional<SnapshotSyncActivity>& expected, const SnapshotSyncActivity& activity) {
  ORVANE_TRY(file, path(activity.owner, true));
  if (!*file) return std::unexpected(BaselineKind::StorageUnavailable);
  fs::path lock_path = **file;
  // The lock is a sibling file, so replacing the record leaves it in place. Record names that
  // differ only in their extension would share one lock.
  lock_path.replace_extension("lock");
  auto lock = open_protected_file(lock_path);
  if (!lock) return std::unexpected(BaselineKind::StorageUnavailable);
  // Closing the descriptor on every path below releases the lock.
  if (!file_system_->flock(lock->get(), LOCK_EX | LOCK_NB)) return std::unexpected(BaselineKind::SyncBusy);

  // Must be read under the lock, or two writers could both match the same old record. If both
  // expect attempt 100 and one stores 200, the other finds 200 here and gets Stale.
  ORVANE_TRY(stored, read_file(**file, activity.owner, *file_system_));
  if (*stored != expected) return std::unexpected(BaselineKind::Stale);

  auto text = sync_contracts::write_sync_activity(activity);
  if (!text) return std::unexpected(BaselineKind::Invalid);
  // Applies the same time rules as read_file, so a record that a later read would refuse for them
  // is not stored.
  if (text->size() > max_activity_record_bytes || activity.last_attempt_at == 0 ||
      (activity.last_success_at && *activity.last_success_at == 0))
    return std::unexpected(BaselineKind::Invalid);
  // Still under the lock, so no other call that takes it can slip in between the comparison and
  // this write.
  if (!base::write_file_atomically(**file, *text, 0600, *file_system_))
    return std::unexpected(BaselineKind::StorageUnavailable);
  return {};
}

}  // namespace orvane::host_services
