#pragma once
// mkdir -p through the file system port, as the standard library does it: a directory reached
// through a link counts, and anything else in the way is ENOTDIR. Folders get mode 0777
// before the umask.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "orvane/base/file_system.hpp"

namespace orvane::persistence::state {

// 0, or the errno of the step that failed. Folders made before a failure stay.
inline int create_folders(const base::FileSystem& files, const std::filesystem::path& path) {
  if (path.empty()) return 0;
  auto info = files.fstatat(AT_FDCWD, path, 0);
  if (info) return S_ISDIR(info->st_mode) ? 0 : ENOTDIR;
  if (info.error().value() != ENOENT) return info.error().value();
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (int error = create_folders(files, parent); error != 0) return error;
  }
  auto made = files.mkdirat(AT_FDCWD, path, 0777);
  if (made) return 0;
  if (made.error().value() == EEXIST) {
    auto now = files.fstatat(AT_FDCWD, path, 0);
    if (now && S_ISDIR(now->st_mode)) return 0;
  }
  return made.error().value();
}

}  // namespace orvane::persistence::state
