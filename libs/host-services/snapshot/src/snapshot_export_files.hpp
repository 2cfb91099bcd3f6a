#pragma once
// Descriptor-based file-system steps of backup folders. None follows a symbolic link in the
// last path component; every descriptor is close-on-exec.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/host-services/file_observation.hpp"
#include "orvane/sync-contracts/port_errors.hpp"

namespace orvane::host_services::snapshot_export {

// A path as a folder (directory only, no link).
base::Result<base::UniqueFd, std::error_code> open_root(const base::FileSystem& file_system,
                                                        const std::filesystem::path& path);
// A name inside a folder: read-only, non-blocking (a named pipe opens at once), no link, no
// controlling terminal.
base::Result<base::UniqueFd, std::error_code> open_child(const base::FileSystem& file_system, int directory,
                                                         const std::string& name);
// The entry names, sorted ascending; a name that is not UTF-8 is EILSEQ.
base::Result<std::vector<std::string>, std::error_code> names(const base::FileSystem& file_system, int directory);
// The metadata of an open entry.
base::Result<FileObservation, std::error_code> observe(const base::FileSystem& file_system, int fd);
// The metadata of a name inside a folder, a link's own.
base::Result<FileObservation, std::error_code> observe_entry(const base::FileSystem& file_system, int directory,
                                                             const std::string& name);
// Whether the folder at `path` is the folder open at `directory` (same device and inode).
base::Result<bool, std::error_code> same_directory(const base::FileSystem& file_system,
                                                   const std::filesystem::path& path, int directory);
// Whether `inner` lies in `outer` (or is it): both as text with invalid UTF-8 replaced,
// lower-cased, compared component by component.
bool path_contains(const std::filesystem::path& outer, const std::filesystem::path& inner);
// A write that the system refused, naming its reason ("No space left on device (os error 28)") and,
// when given, the backup folder it was written for.
sync_contracts::SnapshotDirectoryError refused_write(std::error_code error, const std::filesystem::path& place = {});

}  // namespace orvane::host_services::snapshot_export
