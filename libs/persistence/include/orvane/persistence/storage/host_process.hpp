#pragma once
// The host's runner of external programs, held by the storage as a shared handle and handed
// to the stores that run git. Only declared here: the storage never calls it itself.

namespace orvane::host_services::process {
class HostProcess;
}  // namespace orvane::host_services::process
