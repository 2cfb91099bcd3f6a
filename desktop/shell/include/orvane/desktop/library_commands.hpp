#pragma once
// The commands of the skills, subagents and extensions pages: each is one runtime call, and the
// changes invalidate the views they touch ("skills://invalidated", "subagents://invalidated",
// "discovery://invalidated") after the call returned, before the answer.

#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {

// The library and its agents: the snapshot, applications, agent conflicts and originals, source
// checks, versions, removal, built-in skills and recovery.
void add_skills_commands(CommandTable& table);
void add_subagent_commands(CommandTable& table);
void add_extension_commands(CommandTable& table);

// All three.
void add_library_commands(CommandTable& table);

}  // namespace orvane::desktop
