/*
 * Creates folders for the git cache and removes them through their owner. A `StageFolder` with an
 * empty path owns nothing, the state that both a move and `release` leave behind.
 */
#include "stage_folder.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace orvane::source_providers::detail {

namespace fs = std::filesystem;

// Call this directly after the failed call, before anything else can overwrite `errno`.
SourceAccessError last_io_error() { return SourceAccessError::io(std::error_code(errno, std::generic_category())); }

std::expected<StageFolder, SourceAccessError> StageFolder::create(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // `mkdtemp` writes the chosen name over the X's in `pattern`.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_io_error());
  return StageFolder(fs::path(pattern));
}

StageFolder::StageFolder(StageFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StageFolder::~StageFolder() {
  if (path_.empty()) return;
  (void)files().remove_tree(path_);
}

std::expected<void, SourceAccessError> create_private_directory(const fs::path& path) {
  // The git cache lies in the data directory, which may be, or lie below, a link the user made.
  if (auto made = files().create_directories_through_links(path); !made) return io_failure(made.error());
  // Also narrows a folder that already existed; ancestors keep their modes.
  if (auto owner_only = files().fchmodat(AT_FDCWD, path, 0700, 0); !owner_only) return io_failure(owner_only.error());
  return {};
}

}  // namespace orvane::source_providers::detail
