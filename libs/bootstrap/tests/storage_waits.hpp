#pragma once
// Storage options for the tests: lock and database waits short enough that a test meeting a
// held lock answers "busy" at once instead of waiting out the programs' five seconds.

#include <chrono>

#include "orvane/persistence/state/storage_options.hpp"

namespace orvane::bootstrap::testing {

inline persistence::state::StorageOptions short_waits() {
  return {.lock_wait_limit = std::chrono::milliseconds(50), .busy_timeout = std::chrono::milliseconds(50)};
}

}  // namespace orvane::bootstrap::testing
