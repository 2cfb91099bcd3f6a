#pragma once
// Starting a thread fails when the system has none to give (a process or thread limit reached):
// the standard library then throws. `start_thread` answers that failure as a value, with code
// "thread_unavailable", so that a caller either does the work on a thread it already has or
// refuses the request as one that may succeed later. Nothing else is caught.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/error.hpp"

namespace orvane::base {

inline constexpr std::string_view thread_unavailable_code = "thread_unavailable";

inline Error thread_unavailable(const std::system_error& error) {
  return Error(std::string(thread_unavailable_code), "a thread could not be started: " + error.code().message());
}

// `Thread` is std::thread or std::jthread.
template <typename Thread = std::thread, typename Function, typename... Arguments>
std::expected<Thread, Error> start_thread(Function&& function, Arguments&&... arguments) {
  try {
    return Thread(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
  } catch (const std::system_error& error) {
    return std::unexpected(thread_unavailable(error));
  }
}

}  // namespace orvane::base
