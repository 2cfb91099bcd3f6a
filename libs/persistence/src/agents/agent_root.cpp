#include "agents/agent_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "state/lexical_path.hpp"
#include "state/parent_folders.hpp"

#include "orvane/base/try.hpp"

namespace orvane::persistence::agents::agent_root {

namespace fs = std::filesystem;
using state::EntryFailure;
using state::fixed_failure;
using state::lexical_components;
using state::system_failure;

namespace {

state::EntryFailure not_absolute() { return state::fixed_failure("agent_root_not_absolute", "Agent home and root must be absolute paths"); }
state::EntryFailure outside_home() { return state::fixed_failure("agent_root_outside_home", "Agent root is outside the configured home"); }
state::EntryFailure home_is_link() { return state::fixed_failure("agent_home_is_link", "Agent home is a symbolic link or junction"); }
state::EntryFailure home_not_directory() { return state::fixed_failure("agent_home_not_directory", "Agent home is not a directory"); }
state::EntryFailure root_is_link() { return state::fixed_failure("agent_root_is_link", "Agent root is a symbolic link or junction"); }
state::EntryFailure root_not_directory() { return state::fixed_failure("agent_root_not_directory", "Agent root is not a directory"); }
state::EntryFailure unsafe_component() {
  return state::fixed_failure("agent_root_unsafe_component", "Agent root contains an unsafe path component");
}

int stat_errno(const base::FileSystem& files, const fs::path& path, int flags, struct stat& info) {
  auto found = files.fstatat(AT_FDCWD, path, flags);
  if (!found) return found.error().value();
  info = *found;
  return 0;
}

int lstat_errno(const base::FileSystem& files, const fs::path& path, struct stat& info) {
  return stat_errno(files, path, AT_SYMLINK_NOFOLLOW, info);
}

struct RootWalk {
  fs::path home;
  std::vector<std::string> below_home;  // the root's components after the home's
};

state::EntryResult<RootWalk> split(const fs::path& home, const fs::path& root) {
  if (!home.is_absolute() || !root.is_absolute()) return std::unexpected(not_absolute());
  const auto home_parts = lexical_components(home.native());
  const auto root_parts = lexical_components(root.native());
  if (root_parts.size() < home_parts.size()) return std::unexpected(outside_home());
  for (std::size_t i = 0; i < home_parts.size(); ++i) {
    if (home_parts[i] != root_parts[i]) return std::unexpected(outside_home());
  }
  return RootWalk{home, std::vector<std::string>(root_parts.begin() + home_parts.size(), root_parts.end())};
}

state::EntryResult<void> require_directory(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return std::unexpected(root_is_link());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(root_not_directory());
  return {};
}

}  // namespace

state::EntryResult<void> validate_agent_root(const fs::path& home, const fs::path& root, const base::FileSystem& files) {
  ORVANE_TRY(walk, split(home, root));
  struct stat info {};
  if (int error = lstat_errno(files, home, info); error != 0) {
    if (error == ENOENT) return {};
    return std::unexpected(state::system_failure(error));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(home_is_link());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(home_not_directory());
  fs::path current = home;
  for (const std::string& component : walk->below_home) {
    if (component == "..") return std::unexpected(unsafe_component());
    current /= component;
    if (int error = lstat_errno(files, current, info); error != 0) {
      if (error == ENOENT) return {};
      return std::unexpected(state::system_failure(error));
    }
    ORVANE_TRY_VOID(require_directory(info));
  }
  return {};
}

state::EntryResult<void> ensure_agent_root(const fs::path& home, const fs::path& root, const base::FileSystem& files) {
  ORVANE_TRY_VOID(validate_agent_root(home, root, files));
  struct stat info {};
  if (stat_errno(files, home, 0, info) != 0) {
    if (int error = state::create_folders(files, home); error != 0) {
      return std::unexpected(state::system_failure(error));
    }
    ORVANE_TRY_VOID(validate_agent_root(home, root, files));
  }
  ORVANE_TRY(walk, split(home, root));
  fs::path current = home;
  for (const std::string& component : walk->below_home) {
    if (component == "..") return std::unexpected(unsafe_component());
    current /= component;
    int error = lstat_errno(files, current, info);
    if (error == ENOENT) {
      auto made = files.mkdirat(AT_FDCWD, current, 0777);
      if (!made && made.error().value() != EEXIST) return std::unexpected(state::system_failure(made.error().value()));
      error = lstat_errno(files, current, info);
    }
    if (error != 0) return std::unexpected(state::system_failure(error));
    ORVANE_TRY_VOID(require_directory(info));
  }
  return validate_agent_root(home, root, files);
}

}  // namespace orvane::persistence::agents::agent_root
