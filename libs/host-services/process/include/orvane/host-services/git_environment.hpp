#pragma once
// The environment every git run gets, in one place: no system or global configuration, no
// terminal prompts, ssh in batch mode, and every other inherited GIT_* variable removed, so a
// user's git settings or a parent git process cannot change what a run of ours does.

#include <filesystem>

#include "orvane/host-services/host_process_command.hpp"

namespace orvane::host_services {

// A command for the given git executable with that environment applied. Later builders on the
// command (env, env_secret) may still add the variables a particular run needs.
HostProcessCommand git_command(const std::filesystem::path& git);

// Applies the same environment to an existing command: GIT_CONFIG_NOSYSTEM=1,
// GIT_CONFIG_GLOBAL=/dev/null, GIT_TERMINAL_PROMPT=0, GIT_SSH_COMMAND="ssh -o BatchMode=yes",
// and a removal for every other GIT_* variable of the current environment.
void apply_git_environment(HostProcessCommand& command);

}  // namespace orvane::host_services
