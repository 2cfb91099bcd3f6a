/*
 * Reads file metadata through statx and turns it into a FileObservation, starting from a path or
 * from an open descriptor. Both routes share one helper, and a system refusal comes back as an
 * error code of the system category.
 */
#include "orvane/host-services/file_observation.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "orvane/base/file_system.hpp"

namespace orvane::host_services {
namespace {

constexpr unsigned int wanted_fields = STATX_BASIC_STATS | STATX_BTIME;

FileTime time_of(const struct statx_timestamp& stamp) { return {stamp.tv_sec, stamp.tv_nsec}; }

std::expected<FileObservation, std::error_code> statx_observation(int directory, const char* path, int flags) {
  struct statx metadata {};
  if (auto found = base::real_file_system()->statx(directory, path, flags, wanted_fields, metadata); !found)
    return std::unexpected(std::error_code(found.error().value(), std::system_category()));
  return FileObservation::read(metadata);
}

}  // namespace

std::expected<FileObservation, std::error_code> FileObservation::read(const struct statx& metadata) {
  // stx_mask tells which fields were really filled in. A missing modification time fails the whole
  // observation, while a missing birth time only leaves created unassigned.
  if ((metadata.stx_mask & STATX_MTIME) == 0) return std::unexpected(std::make_error_code(std::errc::not_supported));
  FileObservation observation;
  observation.modified = time_of(metadata.stx_mtime);
  if ((metadata.stx_mask & STATX_BTIME) != 0) observation.created = time_of(metadata.stx_btime);
  observation.size = metadata.stx_size;
  observation.device = static_cast<std::int64_t>(makedev(metadata.stx_dev_major, metadata.stx_dev_minor));
  observation.inode = metadata.stx_ino;
  observation.changed = time_of(metadata.stx_ctime);
  observation.mode = metadata.stx_mode;
  // The file type is a number within the mode, not a set of flags: a block device (060000)
  // contains the directory bit (040000), so a plain bit test would take it for a directory.
  observation.is_dir = (metadata.stx_mode & S_IFMT) == S_IFDIR;
  observation.is_symlink = (metadata.stx_mode & S_IFMT) == S_IFLNK;
  return observation;
}

std::expected<FileObservation, std::error_code> observe_file(const std::filesystem::path& path, bool follow_links) {
  return statx_observation(AT_FDCWD, path.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

std::expected<FileObservation, std::error_code> observe_open_file(int fd) {
  // AT_EMPTY_PATH describes fd itself, so replacing the file at its path after the open does not
  // change what is observed.
  return statx_observation(fd, "", AT_EMPTY_PATH);
}

}  // namespace orvane::host_services
