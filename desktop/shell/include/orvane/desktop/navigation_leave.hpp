#pragma once
// The front end's navigation guard over quitting. While armed, a quit request is held back and
// the front end is asked (by a fresh UUID v7) whether to leave; completing the leave with the
// newest id lets the held-back quit go on with its exit code. An earlier id is stale.

#include <expected>
#include <optional>
#include <string>

#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/guarded.hpp"

namespace orvane::desktop {

class NavigationLeave {
public:
  // The id to ask the front end with when the quit is held back; nothing when it may go on.
  // A guard left unusable by a failed holder lets the quit go on rather than hold it for ever.
  std::optional<std::string> intercept(int exit_code);

  std::expected<void, ApiError> set_guard(bool enabled);
  // The exit code of the held-back quit, or "leave_request_stale".
  std::expected<int, ApiError> complete(std::string_view request_id);

  // Runs `fn` inside the lock so that the state is left unusable (tests of that case).
  template <typename Fn>
  void with_state_for_testing(Fn&& fn) {
    (void)state_.with([&](auto&) { fn(); });
  }

private:
  struct LeaveState {
    bool guard = false;
    std::optional<std::string> request_id;
    int exit_code = 0;
  };
  Guarded<LeaveState> state_;
};

}  // namespace orvane::desktop
