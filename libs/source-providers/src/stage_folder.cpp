#include "stage_folder.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace orvane::source_providers::detail {

namespace fs = std::filesystem;

// Call this directly after the failed call, before anything else can overwrite `errno`.
SourceAccessError last_io_error() { return SourceAccessError::io(std::error_code(errno, std::generic_category())); }

std::expected<base::TemporaryDirectory, SourceAccessError> create_stage_folder(const fs::path& parent,
                                                                              std::string_view prefix) {
  auto made = base::TemporaryDirectory::create_sweeping_or_system_error(prefix, parent);
  if (!made) return io_failure(made.error());
  return std::move(*made);
}

std::expected<void, SourceAccessError> create_private_directory(const fs::path& path) {
  // The git cache lies in the data directory, which may be, or lie below, a link the user made.
  if (auto made = files().create_directories_through_links(path); !made) return io_failure(made.error());
  // Also narrows a folder that already existed; ancestors keep their modes.
  if (auto owner_only = files().fchmodat(AT_FDCWD, path, 0700, 0); !owner_only) return io_failure(owner_only.error());
  return {};
}

}  // namespace orvane::source_providers::detail
