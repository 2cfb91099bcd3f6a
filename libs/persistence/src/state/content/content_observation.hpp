#pragma once
// The content reader's view of an open file or directory: the host's file observation, and a
// hook for tests that change a folder while it is read.

#include <functional>
#include <string>

#include "orvane/host-services/file_observation.hpp"

namespace orvane::persistence::state::content_health {

using Observation = host_services::FileObservation;

// Called after a file's bytes were read and before its observation is checked again; lets a
// test change a file in the middle of a reading. Empty in production.
using AfterFileReadHook = std::function<void(const std::string& relative_path)>;
void set_after_file_read_hook(AfterFileReadHook hook);

}  // namespace orvane::persistence::state::content_health
