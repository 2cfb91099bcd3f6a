#pragma once
// The path an existing file is reached by once every link on the way is followed: what
// std::filesystem::canonical answers, in three calls however deep the path. canonical asks the
// kernel once per component; here the file is opened without reading it (O_PATH) and the kernel
// names what it opened (/proc/self/fd). Where /proc cannot answer, canonical itself does.

#include <filesystem>
#include <optional>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

// Nothing when the path cannot be resolved (missing, a link leading nowhere, no permission).
std::optional<std::filesystem::path> resolved_path(const FileSystem& files, const std::filesystem::path& path);

}  // namespace orvane::base
