#include "agents/agent_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "state/links/lexical_path.hpp"
#include "state/links/parent_folders.hpp"

#include "orvane/base/agent_root_rule.hpp"
#include "orvane/base/try.hpp"

namespace orvane::persistence::agents::agent_root {

namespace fs = std::filesystem;
using base::AgentRootFault;
using state::EntryFailure;
using state::fixed_failure;

namespace {

// This store's wording of the one agent-root rule's refusals.
EntryFailure worded(const base::AgentRootRefusal& refusal) {
  // The two uninspectable faults have no fixed text: they leave the switch and are reported from
  // the system error kept in the refusal.
  switch (refusal.fault) {
    case AgentRootFault::NotAbsolute:
      return fixed_failure("agent_root_not_absolute", "Agent home and root must be absolute paths");
    case AgentRootFault::OutsideHome:
      return fixed_failure("agent_root_outside_home", "Agent root is outside the configured home");
    case AgentRootFault::UnsafeComponent:
      return fixed_failure("agent_root_unsafe_component", "Agent root contains an unsafe path component");
    case AgentRootFault::HomeIsLink:
      return fixed_failure("agent_home_is_link", "Agent home is a symbolic link or junction");
    case AgentRootFault::HomeNotDirectory:
      return fixed_failure("agent_home_not_directory", "Agent home is not a directory");
    case AgentRootFault::RootIsLink:
      return fixed_failure("agent_root_is_link", "Agent root is a symbolic link or junction");
    case AgentRootFault::RootNotDirectory:
      return fixed_failure("agent_root_not_directory", "Agent root is not a directory");
    case AgentRootFault::HomeUninspectable:
    case AgentRootFault::RootUninspectable:
      break;
  }
  return state::system_failure(refusal.error);
}

// Returns 0 or the errno value, so the walk can tell ENOENT from other failures. `info` is written
// only on success.
int lstat_errno(const base::FileSystem& files, const fs::path& path, struct stat& info) {
  auto found = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!found) return found.error().value();
  info = *found;
  return 0;
}

// The rule in this store's failures, with how far it found the folders there.
base::Result<base::AgentRootReach, state::EntryFailure> walked(const fs::path& home, const fs::path& root,
                                                               const base::FileSystem& files) {
  auto checked = base::check_agent_root(files, home, root);
  if (!checked) return std::unexpected(worded(checked.error()));
  return *checked;
}

}  // namespace

base::Result<void, state::EntryFailure> validate_agent_root(const fs::path& home, const fs::path& root,
                                                            const base::FileSystem& files) {
  ORVANE_TRY_VOID(walked(home, root, files));
  return {};
}

base::Result<void, state::EntryFailure> ensure_agent_root(const fs::path& home, const fs::path& root,
                                                          const base::FileSystem& files) {
  ORVANE_TRY(reach, walked(home, root, files));
  // The rule has just found every folder on the way a real one, or where the first one is missing.
  if (*reach == base::AgentRootReach::RootPresent) return {};
  struct stat info {};
  if (*reach == base::AgentRootReach::HomeMissing) {
    if (int error = state::create_folders(files, home); error != 0) {
      return std::unexpected(state::system_failure(error));
    }
    ORVANE_TRY_VOID(validate_agent_root(home, root, files));
  }
  // The rule passed: the root lies inside the home and holds no "..".
  const auto root_parts = state::lexical_components(root.native());
  fs::path current = home;
  bool made_any = false;
  for (std::size_t i = state::lexical_components(home.native()).size(); i < root_parts.size(); ++i) {
    current /= root_parts[i];
    int error = lstat_errno(files, current, info);
    if (error == ENOENT) {
      auto made = files.mkdirat(AT_FDCWD, current, 0777);
      if (!made && made.error().value() != EEXIST) return std::unexpected(state::system_failure(made.error().value()));
      made_any = true;
      error = lstat_errno(files, current, info);
    }
    if (error != 0) return std::unexpected(state::system_failure(error));
    if (S_ISLNK(info.st_mode)) return std::unexpected(worded({AgentRootFault::RootIsLink}));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(worded({AgentRootFault::RootNotDirectory}));
  }
  // The walk has just found every folder below the home a real one; after making some, the
  // whole rule is asked again, the home included.
  if (!made_any) return {};
  return validate_agent_root(home, root, files);
}

}  // namespace orvane::persistence::agents::agent_root
