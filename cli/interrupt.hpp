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

// Ctrl-C during a change that cannot stop halfway: each SIGINT writes `line` (at most 255 bytes,
// ending in a line feed) on standard error at once, and the change runs on to its end. Also
// installed over an inherited SIG_IGN, so a program started in the background says it too.
std::expected<void, base::Error> announce_interrupts(std::string_view line);

}  // namespace orvane::cli
