/*
 * Decides whether a folder may serve as an agent root under a home folder, and how much of the way
 * to it exists. The answer comes in two stages: the paths are first compared as text, then the
 * home and the parts below it are inspected on disk from the top down. Links are never followed at
 * an inspected part. Nothing is created or changed, so the result describes only the moment of the
 * check.
 */
#include "orvane/base/agent_root_rule.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "orvane/base/path_parts.hpp"

namespace orvane::base {
namespace {

enum class EntryKind : std::uint8_t { Directory, Missing, Link, Other, Failed };

// `error` holds an errno value for `Failed` alone; the other kinds leave it 0.
struct Entry {
  EntryKind kind;
  int error = 0;
};

// What is at the path itself, links not followed.
Entry entry_at(const FileSystem& files, const std::filesystem::path& path) {
  auto status = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    const int error = status.error().value();
    // Only ENOENT means missing. ENOTDIR or EACCES, for example, stay failures and keep their
    // number for the refusal.
    return error == ENOENT ? Entry{EntryKind::Missing} : Entry{EntryKind::Failed, error};
  }
  if (S_ISLNK(status->st_mode)) return {EntryKind::Link};
  if (S_ISDIR(status->st_mode)) return {EntryKind::Directory};
  return {EntryKind::Other};
}

std::unexpected<AgentRootRefusal> refused(AgentRootFault fault, int error = 0) {
  return std::unexpected(AgentRootRefusal{fault, error});
}

}  // namespace

std::expected<AgentRootReach, AgentRootRefusal> check_agent_root(const FileSystem& files,
                                                                 const std::filesystem::path& home,
                                                                 const std::filesystem::path& root) {
  if (!home.is_absolute() || !root.is_absolute()) return refused(AgentRootFault::NotAbsolute);
  const auto home_parts = lexical_components(home.native());
  const auto root_parts = lexical_components(root.native());
  // Compared part by part, so `/srv/ab` is not inside `/srv/a`. The size test comes first because
  // `std::equal` would otherwise read past the shorter root. A root equal to the home passes.
  if (root_parts.size() < home_parts.size() || !std::equal(home_parts.begin(), home_parts.end(), root_parts.begin())) {
    return refused(AgentRootFault::OutsideHome);
  }
  const Entry home_entry = entry_at(files, home);
  switch (home_entry.kind) {
    case EntryKind::Directory:
    case EntryKind::Missing:
      break;
    case EntryKind::Link:
      return refused(AgentRootFault::HomeIsLink);
    case EntryKind::Other:
      return refused(AgentRootFault::HomeNotDirectory);
    case EntryKind::Failed:
      return refused(AgentRootFault::HomeUninspectable, home_entry.error);
  }
  const auto below = std::ranges::subrange(root_parts.begin() + static_cast<std::ptrdiff_t>(home_parts.size()),
                                           root_parts.end());
  // A ".." could climb out of the home despite the matching start. It is refused before a missing
  // home is reported.
  if (std::ranges::find(below, std::string("..")) != below.end()) return refused(AgentRootFault::UnsafeComponent);
  if (home_entry.kind == EntryKind::Missing) return AgentRootReach::HomeMissing;
  std::filesystem::path current = home;
  // With home `/srv/a` and root `/srv/a/x/y`, `x` is inspected before `y`; the first missing part
  // ends the walk.
  for (const std::string& component : below) {
    current /= component;
    const Entry entry = entry_at(files, current);
    switch (entry.kind) {
      case EntryKind::Directory:
        continue;
      case EntryKind::Missing:
        return AgentRootReach::FolderMissing;
      case EntryKind::Link:
        return refused(AgentRootFault::RootIsLink);
      case EntryKind::Other:
        return refused(AgentRootFault::RootNotDirectory);
      case EntryKind::Failed:
        return refused(AgentRootFault::RootUninspectable, entry.error);
    }
  }
  return AgentRootReach::RootPresent;
}

}  // namespace orvane::base
