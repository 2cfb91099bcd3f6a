#pragma once
// Folders the git cache writes before publishing them by a rename, and private folder creation.

#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/source-providers/source_access_error.hpp"
#include "provider_files.hpp"

namespace orvane::source_providers::detail {

// A new folder "<prefix>XXXXXX" (six random characters, mode 0700) inside `parent`, removed with
// everything in it when the owner goes away unless it was released after being renamed.
class StageFolder {
public:
  static std::expected<StageFolder, SourceAccessError> create(const std::filesystem::path& parent,
                                                              std::string_view prefix);
  StageFolder(StageFolder&& other) noexcept;
  StageFolder& operator=(StageFolder&&) = delete;
  StageFolder(const StageFolder&) = delete;
  ~StageFolder();

  const std::filesystem::path& path() const { return path_; }
  // The folder was renamed away: nothing is left to remove.
  void release() { path_.clear(); }

private:
  explicit StageFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Creates the folder with its missing ancestors and sets the folder itself to 0700.
std::expected<void, SourceAccessError> create_private_directory(const std::filesystem::path& path);

// The error of the last system call as an `Io` failure.
SourceAccessError last_io_error();

}  // namespace orvane::source_providers::detail
