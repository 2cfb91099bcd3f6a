#pragma once
// The host's runner of external programs (host services' `HostProcess`), held by the storage as
// a shared handle and handed to the stores that run git. The storage never calls it itself, so
// only its name is needed here; stores that run programs include its header.

#include <memory>

namespace orvane::host_services {
class HostProcess;
}  // namespace orvane::host_services

namespace orvane::persistence::state {
using HostProcessHandle = std::shared_ptr<host_services::HostProcess>;
}  // namespace orvane::persistence::state
