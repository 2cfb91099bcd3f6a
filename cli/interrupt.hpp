#pragma once
// Ctrl-C for the commands that wait in the foreground: a SIGINT handler that only stores true in
// a lock-free atomic flag, which the waiting loop reads once per cycle. It is never installed
// over another handler of the process; installing it twice gives the same flag.

#include <atomic>
#include <expected>
#include <string>

namespace orvane::cli {

// The flag, or the reason the handler could not be installed.
std::expected<const std::atomic<bool>*, std::string> install_interrupt_flag();

}  // namespace orvane::cli
