/*
 * Prepares git commands that ignore inherited GIT_ variables and the system and global
 * configuration, and that turn off git's terminal prompt and ssh's questions.
 */
#include "orvane/host-services/git_environment.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

namespace orvane::host_services {

void apply_git_environment(HostProcessCommand& command) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view key = text.substr(0, text.find('='));
    if (key.starts_with("GIT_")) command.env_remove(std::string(key));
  }
  // These follow the removals because env() cancels an earlier removal of the same key; in the
  // other order an inherited GIT_CONFIG_GLOBAL would wipe out the value set here.
  command.env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .env("GIT_TERMINAL_PROMPT", "0")
      .env("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
}

HostProcessCommand git_command(const std::filesystem::path& git) {
  HostProcessCommand command(git);
  apply_git_environment(command);
  return command;
}

}  // namespace orvane::host_services
