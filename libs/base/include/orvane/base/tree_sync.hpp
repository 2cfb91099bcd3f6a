#pragma once
// Making a tree that was just written durable, through the file-system port and following no
// link: each folder's files have their write-back started together and are then flushed
// (fdatasync) one by one, and each folder is fsynced after what it holds. Only the tree's own
// files are flushed, never the file system: another program's unwritten data is not waited for.

#include <filesystem>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

FsResult<void> sync_tree(const FileSystem& file_system, const std::filesystem::path& folder);

}  // namespace orvane::base
