#pragma once
// Making a tree that was just written durable, through the file-system port and following no
// link: every file is flushed (fdatasync), then every folder (fsync), each set on threads that
// share it, so the disk serves flushes that wait together at once. Only the tree's own files are
// flushed, never the file system: another program's unwritten data is not waited for.

#include <filesystem>
#include <span>
#include <vector>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

Result<void, std::error_code> sync_tree(const FileSystem& file_system, const std::filesystem::path& folder);
// Several trees as one: all their files, then all their folders, so their flushes wait together.
Result<void, std::error_code> sync_trees(const FileSystem& file_system, std::span<const std::filesystem::path> folders);

// The same for files and folders the caller just wrote and names (the folders holding the
// files' names among them): nothing is looked for, so a large batch is not walked again.
Result<void, std::error_code> sync_written(const FileSystem& file_system, const std::vector<std::filesystem::path>& files,
                                           const std::vector<std::filesystem::path>& folders);

}  // namespace orvane::base
