#pragma once
// The one rule an agent's skills root (or a folder an agent writes below its home) must satisfy
// before anything inside it is looked at or changed: both paths absolute, the root inside the
// home component by component, no ".." below the home, the home a real folder or missing, and
// every existing folder from the home down to the root a real folder, so that a link planted in
// the home cannot lead a change elsewhere. Every look uses lstat through the file-system port;
// nothing is followed or created. A missing home or folder on the way ends the walk as passed,
// since the rest may be created later.
//
// The rule answers the reason of a refusal; each caller words it in its own error.
// No lock is taken: callers that change the folders hold theirs and check again right before.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

enum class AgentRootFault : std::uint8_t {
  NotAbsolute,
  OutsideHome,
  // A ".." below the home, refused before the walk so that none can hide behind a missing folder.
  UnsafeComponent,
  HomeIsLink,
  HomeNotDirectory,
  HomeUninspectable,
  RootIsLink,
  RootNotDirectory,
  RootUninspectable,
};

struct AgentRootRefusal {
  AgentRootFault fault;
  // The errno of lstat for the two `*Uninspectable` faults, else 0.
  int error = 0;
};

// How far the walk found real folders, for a caller that goes on to make what is missing.
enum class AgentRootReach : std::uint8_t {
  HomeMissing,
  FolderMissing,
  // Every folder from the home down to the root is there.
  RootPresent,
};

std::expected<AgentRootReach, AgentRootRefusal> check_agent_root(const FileSystem& files,
                                                                 const std::filesystem::path& home,
                                                                 const std::filesystem::path& root);

}  // namespace orvane::base
