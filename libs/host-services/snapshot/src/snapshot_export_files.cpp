// Descriptor-based file-system steps of backup folders.

#include "snapshot_export_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <utf8proc.h>

#include "orvane/base/os_error_text.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::host_services::snapshot_export {
namespace {

// Opens, lists and examines the folders of a backup through the file-system port, handing failures
// back as error codes. Two checks tell whether folders overlap, and the store's validate uses
// both: path_contains compares text alone, so it also works for folders that do not exist yet,
// while same_directory opens the path and compares identity, which catches one folder reached
// under two spellings. Refused writes become the store's error type here.
std::string lower_case(std::string_view text) {
  const std::string valid = base::to_valid_utf8(text);
  std::string lowered;
  // Only a first guess: lower-casing can change the length, as U+023A takes two bytes and its
  // lower case U+2C65 three.
  lowered.reserve(valid.size());
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  while (base::next_code_point(valid, at, code_point)) {
    utf8proc_uint8_t buffer[4];
    auto length = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(code_point)), buffer);
    lowered.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return lowered;
}

// The lower-cased components of a path, empty ones (a trailing separator) left out.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  // Dots and links are not resolved, so ".." stays a component of its own.
  for (const auto& part : std::filesystem::path(lower_case(path.string())))
    if (!part.empty()) parts.push_back(part.string());
  return parts;
}

}  // namespace

base::Result<base::UniqueFd, std::error_code> open_root(const base::FileSystem& file_system,
                                                        const std::filesystem::path& path) {
  // Only a link in the last component is refused; links earlier in the path are followed.
  return file_system.open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

base::Result<base::UniqueFd, std::error_code> open_child(const base::FileSystem& file_system, int directory,
                                                         const std::string& name) {
  return file_system.open_at(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

base::Result<std::vector<std::string>, std::error_code> names(const base::FileSystem& file_system, int directory) {
  ORVANE_TRY(listed, file_system.list(directory));
  // One bad name fails the whole listing instead of being skipped.
  for (const auto& name : *listed)
    if (!base::is_valid_utf8(name)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  std::sort(listed->begin(), listed->end());
  return std::move(*listed);
}

base::Result<FileObservation, std::error_code> observe(const base::FileSystem& file_system, int fd) {
  struct statx metadata {};
  // With AT_EMPTY_PATH the empty name means the descriptor itself.
  ORVANE_TRY_VOID(file_system.statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, metadata));
  return FileObservation::read(metadata);
}

base::Result<FileObservation, std::error_code> observe_entry(const base::FileSystem& file_system, int directory,
                                                             const std::string& name) {
  struct statx metadata {};
  ORVANE_TRY_VOID(
      file_system.statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, metadata));
  return FileObservation::read(metadata);
}

base::Result<bool, std::error_code> same_directory(const base::FileSystem& file_system,
                                                   const std::filesystem::path& path, int directory) {
  ORVANE_TRY(opened, open_root(file_system, path));
  // Both folders stay open during the comparison, so neither inode can be freed and reused
  // meanwhile.
  ORVANE_TRY(there, file_system.fstat(opened->get()));
  ORVANE_TRY(here, file_system.fstat(directory));
  return there->st_dev == here->st_dev && there->st_ino == here->st_ino;
}

bool path_contains(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  const auto outer_parts = components(outer);
  const auto inner_parts = components(inner);
  // The size test must come first, since std::equal reads as many inner parts as outer has.
  // "/data/lib" contains "/Data/lib/x" (3 parts against 4) but not "/data/library", whose last
  // part differs.
  return outer_parts.size() <= inner_parts.size() &&
         std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

sync_contracts::SnapshotDirectoryError refused_write(std::error_code error, const std::filesystem::path& place) {
  // Without a place the reason stands alone, and the store's at_destination can put the folder
  // before it later.
  std::string text = base::os_error_text(error.message(), error.value());
  return sync_contracts::SnapshotDirectoryError::storage_unavailable(place.empty() ? text : place.string() + ": " + text);
}

}  // namespace orvane::host_services::snapshot_export
