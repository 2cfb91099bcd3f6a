#pragma once
// The host's runner of external programs, held by the storage as a shared handle and handed to
// the stores that run git. The storage never calls it itself.

#include <memory>

#include "orvane/host-services/host_process.hpp"

namespace orvane::persistence {
using HostProcessHandle = std::shared_ptr<host_services::HostProcess>;
}  // namespace orvane::persistence
