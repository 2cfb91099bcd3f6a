#pragma once
// The front end's start-up: `ui_contributions` (opens the runtime if nobody has, asks for the
// background account sync, starts the forwarding of git start-up changes as "startup://git" once
// per process) and the commands of the git start-up gate, which the runtime holds. The gate
// commands hold the gate only, never the runtime, so a quit request does not refuse them.

#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {

void add_startup_commands(CommandTable& table);

// Starts the "git-startup-events" thread: every change of the gate becomes "startup://git"; one
// that changed git's availability also invalidates the discovery and skills views.
std::expected<void, ApiError> forward_git_events(const std::shared_ptr<git_contracts::GitPrerequisiteCapability>& gate,
                                                 std::shared_ptr<EventEmitter> events);

}  // namespace orvane::desktop
