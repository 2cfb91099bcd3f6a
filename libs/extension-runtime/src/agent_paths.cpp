#include "agent_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/file_system.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using agent_contracts::AgentProviderError;

std::unexpected<AgentProviderError> unsafe_root(std::string_view message) {
  return std::unexpected(AgentProviderError(agent_contracts::unsafe_root_code, message));
}

enum class EntryKind { Directory, Missing, Link, Other, Failed };

// What is at the path itself, links not followed.
EntryKind entry_kind(const fs::path& path) {
  auto status = base::real_file_system()->fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!status) return status.error().value() == ENOENT ? EntryKind::Missing : EntryKind::Failed;
  if (S_ISLNK(status->st_mode)) return EntryKind::Link;
  if (S_ISDIR(status->st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

fs::path joined_components(const std::vector<std::string>& parts, std::size_t count) {
  fs::path path;
  for (std::size_t i = 0; i < count; ++i) path /= parts[i];
  return path;
}

}  // namespace

std::vector<std::string> path_components(const fs::path& path) { return base::lexical_components(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool lies_within(const fs::path& path, const fs::path& root) {
  const auto path_parts = path_components(path);
  const auto root_parts = path_components(root);
  if (root_parts.size() > path_parts.size()) return false;
  return std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

bool is_plain_name(const std::string& component) {
  return !component.empty() && component != "." && component != ".." && component != "/";
}

std::expected<void, AgentProviderError> validate_agent_root(const fs::path& home, const fs::path& root) {
  if (!home.is_absolute() || !root.is_absolute()) {
    return unsafe_root("Agent home and Skills root must be absolute paths");
  }
  if (!lies_within(root, home)) return unsafe_root("Agent Skills root is outside the configured home directory");
  switch (entry_kind(home)) {
    case EntryKind::Directory:
    case EntryKind::Missing:
      break;
    case EntryKind::Link:
      return unsafe_root("Agent home directory is a symbolic link or junction");
    case EntryKind::Other:
      return unsafe_root("Agent home directory is not a directory");
    case EntryKind::Failed:
      return unsafe_root("Agent home directory cannot be inspected");
  }
  const auto below = path_components(root);
  const std::size_t first = path_components(home).size();
  // Every component is looked at before the walk, so no ".." can hide behind a missing folder.
  for (std::size_t i = first; i < below.size(); ++i) {
    if (!is_plain_name(below[i])) return unsafe_root("Agent Skills root contains an unsafe path component");
  }
  fs::path current = home;
  for (std::size_t i = first; i < below.size(); ++i) {
    current /= below[i];
    switch (entry_kind(current)) {
      case EntryKind::Directory:
        continue;
      case EntryKind::Missing:
        return {};
      case EntryKind::Link:
        return unsafe_root("Agent Skills root contains a symbolic link or junction");
      case EntryKind::Other:
        return unsafe_root("Agent Skills root is not a directory");
      case EntryKind::Failed:
        return unsafe_root("Agent Skills root cannot be inspected");
    }
  }
  return {};
}

std::optional<fs::path> normalize_existing_prefix(const fs::path& path) {
  const auto parts = path_components(path);
  std::size_t kept = parts.size();
  for (;;) {
    std::error_code error;
    if (kept > 0) {
      fs::path canonical = fs::canonical(joined_components(parts, kept), error);
      if (!error) {
        for (std::size_t i = kept; i < parts.size(); ++i) canonical /= parts[i];
        return canonical;
      }
    }
    if (kept == 0 || !is_plain_name(parts[kept - 1])) return std::nullopt;
    --kept;
  }
}

}  // namespace orvane::extension_runtime
