#include "file_facts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "orvane/base/file_system.hpp"
#include "orvane/base/resolved_path.hpp"

namespace orvane::agent_detection::detail {

namespace fs = std::filesystem;

Look look_at(const fs::path& candidate) {
  const base::FileSystem& files = *base::real_file_system();
  // The entry itself first: nothing there is the common answer, and a plain file's own metadata
  // is what following it would give. Only a link is followed, and one that leads nowhere fails.
  auto found = files.fstatat(AT_FDCWD, candidate, AT_SYMLINK_NOFOLLOW);
  if (!found) {
    const int error = found.error().value();
    return {error == ENOENT || error == ENOTDIR ? LookOutcome::Absent : LookOutcome::Failed, {}};
  }
  if (S_ISLNK(found->st_mode)) {
    found = files.fstatat(AT_FDCWD, candidate, 0);
    if (!found) return {LookOutcome::Failed, {}};
  }
  const struct stat& info = *found;
  FileFacts facts;
  facts.regular = S_ISREG(info.st_mode);
  facts.executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  facts.modified = std::chrono::file_clock::from_sys(
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
  return {LookOutcome::Found, facts};
}

bool regular_file_at(const fs::path& candidate) {
  auto found = base::real_file_system()->fstatat(AT_FDCWD, candidate, 0);
  return found && S_ISREG(found->st_mode);
}

std::optional<fs::path> canonical_path(const fs::path& path) {
  return base::resolved_path(*base::real_file_system(), path);
}

}  // namespace orvane::agent_detection::detail
