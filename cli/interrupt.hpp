#pragma once
// Ctrl-C for the commands that wait in the foreground: a SIGINT handler that only stores true in
// a lock-free atomic flag, which the waiting loop reads once per cycle. It is never installed
// over another handler of the process; installing it twice gives the same flag.

#include <atomic>
#include <expected>
#include <string>

#include "orvane/base/error.hpp"

namespace orvane::cli {

// The flag, or why the handler could not be installed ("interrupt_handler_unavailable").
std::expected<const std::atomic<bool>*, base::Error> install_interrupt_flag();

}  // namespace orvane::cli
