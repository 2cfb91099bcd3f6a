#include "stage_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace orvane::source_providers::detail {

namespace fs = std::filesystem;

SourceAccessError last_io_error() { return SourceAccessError::io(std::error_code(errno, std::generic_category())); }

std::expected<StageFolder, SourceAccessError> StageFolder::create(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_io_error());
  return StageFolder(fs::path(pattern));
}

StageFolder::StageFolder(StageFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StageFolder::~StageFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::expected<void, SourceAccessError> create_private_directory(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return std::unexpected(SourceAccessError::io(error));
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected(SourceAccessError::io(error));
  return {};
}

}  // namespace orvane::source_providers::detail
