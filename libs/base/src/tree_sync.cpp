#include "orvane/base/tree_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "orvane/base/try.hpp"

namespace orvane::base {

FsResult<void> sync_tree(const FileSystem& file_system, const std::filesystem::path& folder) {
  ORVANE_TRY(fd, file_system.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  ORVANE_TRY(names, file_system.list(fd->get()));
  // A folder's files are flushed in batches: the disk gets all of a batch's writes at once, and
  // a folder of many files holds no more than a batch of descriptors.
  constexpr std::size_t batch = 64;
  std::vector<UniqueFd> files;
  const auto flush_files = [&]() -> FsResult<void> {
    for (const UniqueFd& file : files) ORVANE_TRY_VOID(file_system.fdatasync(file.get()));
    files.clear();
    return {};
  };
  for (const std::string& name : *names) {
    ORVANE_TRY(child, file_system.fstatat(fd->get(), name, AT_SYMLINK_NOFOLLOW));
    if (S_ISDIR(child->st_mode)) {
      ORVANE_TRY_VOID(sync_tree(file_system, folder / name));
    } else if (S_ISREG(child->st_mode)) {
      ORVANE_TRY(file, file_system.open_at(fd->get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      (void)file_system.start_write_back(file->get());
      files.push_back(std::move(*file));
      if (files.size() == batch) ORVANE_TRY_VOID(flush_files());
    }
  }
  ORVANE_TRY_VOID(flush_files());
  return file_system.fsync(fd->get());
}

}  // namespace orvane::base
