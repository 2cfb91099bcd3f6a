#pragma once
// The content reader's view of an open file or directory: the host's file observation taken
// through the descriptor, with the failure as a system error text.

#include <expected>
#include <functional>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/host-services/file_observation.hpp"

namespace orvane::persistence::content_health {

using Observation = host_services::FileObservation;

std::expected<Observation, base::Error> observe(int fd);

// Called after a file's bytes were read and before its observation is checked again; lets a
// test change a file in the middle of a reading. Empty in production.
using AfterFileReadHook = std::function<void(const std::string& relative_path)>;
void set_after_file_read_hook(AfterFileReadHook hook);

}  // namespace orvane::persistence::content_health
