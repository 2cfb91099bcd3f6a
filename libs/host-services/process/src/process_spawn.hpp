#pragma once
// Starting the operating-system process of a command with posix_spawn: argument vector, the
// inherited environment with the command's changes, the given standard streams, the working
// directory, and optionally a new process group led by the child.

#include <expected>
#include <memory>

#include "orvane/host-services/host_process_command.hpp"
#include "owned_child.hpp"

namespace orvane::host_services {

struct ChildStdio {
  int input = -1;
  int output = -1;
  int error = -1;
};

// The started child, or the errno value of the refusal.
std::expected<std::unique_ptr<UnixChild>, int> spawn(const HostProcessCommand& command, ChildStdio stdio);

}  // namespace orvane::host_services
