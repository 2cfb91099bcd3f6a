#pragma once
// The agent-root rule (`base::check_agent_root`) in this store's failures: the root lies inside
// the agent's home, holds no "..", and no directory between the home and the root is a symbolic
// link or anything but a directory, so that a link planted in the home cannot lead a change
// elsewhere. Every examination uses lstat; nothing is followed.
//
// Failure texts: "Agent home and root must be absolute paths", "Agent root is outside the
// configured home", "Agent home is a symbolic link or junction", "Agent home is not a
// directory", "Agent root is a symbolic link or junction", "Agent root is not a directory",
// "Agent root contains an unsafe path component", or a system error text.
// No lock is taken: callers hold the mutation lock and check again right before they act.

#include <filesystem>

#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/entry_failure.hpp"

namespace orvane::persistence::agents::agent_root {

using state::EntryFailure;

// Changes nothing. A missing home, or a missing directory on the way, ends the walk with success.
base::Result<void, state::EntryFailure> validate_agent_root(const std::filesystem::path& home,
                                                            const std::filesystem::path& root,
                                                            const base::FileSystem& files = state::real_files());

// Creates the home (with its ancestors) and then the root one level at a time, never through a
// link. A directory made meanwhile by another process is accepted. On failure the directories
// created so far stay (callers list them for their rollback).
base::Result<void, state::EntryFailure> ensure_agent_root(const std::filesystem::path& home,
                                                          const std::filesystem::path& root,
                                                          const base::FileSystem& files = state::real_files());

}  // namespace orvane::persistence::agents::agent_root
