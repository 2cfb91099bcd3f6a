#pragma once
// Folders the git cache writes before publishing them by a rename, and private folder creation.

#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/base/temporary_directory.hpp"
#include "orvane/source-providers/source_access_error.hpp"
#include "provider_files.hpp"

namespace orvane::source_providers::detail {

// A new folder "<prefix>XXXXXX" (mode 0700) inside `parent`, removed with everything in it when
// the owner goes away unless it was released after being renamed. It is held while it lives, so
// the first one of the prefix this process makes there removes those a killed process left.
std::expected<base::TemporaryDirectory, SourceAccessError> create_stage_folder(const std::filesystem::path& parent,
                                                                              std::string_view prefix);

// Creates the folder with its missing ancestors and sets the folder itself to 0700.
std::expected<void, SourceAccessError> create_private_directory(const std::filesystem::path& path);

// The error of the last system call as an `Io` failure.
SourceAccessError last_io_error();

}  // namespace orvane::source_providers::detail
