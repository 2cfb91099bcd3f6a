#include "orvane/base/resolved_path.hpp"

#include <string>

namespace orvane::base {

namespace fs = std::filesystem;

std::optional<fs::path> resolved_path(const FileSystem& files, const fs::path& path) {
  if (path.empty()) return std::nullopt;
  auto opened = files.open_at(AT_FDCWD, path, O_PATH | O_CLOEXEC);
  if (!opened) return std::nullopt;
  auto named = files.readlinkat(AT_FDCWD, "/proc/self/fd/" + std::to_string(opened->get()));
  // A kernel answer that is not a plain absolute path (a file removed meanwhile is named with
  // " (deleted)", another mount namespace's file is not reachable by its name) is not trusted.
  if (named && named->starts_with('/') && !named->ends_with(" (deleted)")) return fs::path(std::move(*named));
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

}  // namespace orvane::base
