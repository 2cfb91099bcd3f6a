#pragma once
// How long a git transfer with the sync service may move no bytes, on its own so that the
// programs' options can name it without the transport's header.

#include <chrono>

namespace orvane::host_services {

// A git transfer that moves no bytes for this long is stopped (the 300 s cap stays above it).
inline constexpr std::chrono::seconds default_git_stall_time{30};

}  // namespace orvane::host_services
