#pragma once
// Reading the wait status of a finished git process.

namespace orvane::host_services::git_status {

inline int exit_code(int status) { return (status >> 8) & 0xff; }
inline bool killed_by_signal(int status) { return (status & 0x7f) != 0; }

}  // namespace orvane::host_services::git_status
