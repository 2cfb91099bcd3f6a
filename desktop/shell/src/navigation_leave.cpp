/*
 * Holds back an exit while the page's guard is on. intercept stores the exit code under a new
 * request id, and complete gives the code back when the page returns that id.
 */
#include "orvane/desktop/navigation_leave.hpp"

#include "orvane/base/uuid.hpp"

namespace orvane::desktop {

namespace {
ApiError poisoned() { return ApiError::simple("internal", "operation state lock is poisoned"); }
}  // namespace

std::optional<std::string> NavigationLeave::intercept(int exit_code) {
  auto asked = state_.with([&](LeaveState& state) -> std::optional<std::string> {
    if (!state.guard) return std::nullopt;
    // A second attempt replaces the id, so an answer to the first is then stale.
    state.request_id = base::uuid_v7();
    state.exit_code = exit_code;
    return state.request_id;
  });
  if (!asked) return std::nullopt;
  return *asked;
}

std::expected<void, ApiError> NavigationLeave::set_guard(bool enabled) {
  auto set = state_.with([&](LeaveState& state) {
    state.guard = enabled;
    // Setting the guard, on or off, drops a pending request.
    state.request_id.reset();
  });
  if (!set) return std::unexpected(poisoned());
  return {};
}

std::expected<int, ApiError> NavigationLeave::complete(std::string_view request_id) {
  auto completed = state_.with([&](LeaveState& state) -> std::optional<int> {
    if (!state.request_id || *state.request_id != request_id) return std::nullopt;
    // An id works once, and the guard goes down with it, so the exit that follows isn't
    // intercepted again.
    state.request_id.reset();
    state.guard = false;
    return state.exit_code;
  });
  if (!completed) return std::unexpected(poisoned());
  if (!*completed) return std::unexpected(ApiError::simple("leave_request_stale", "leave request changed"));
  return **completed;
}

}  // namespace orvane::desktop
