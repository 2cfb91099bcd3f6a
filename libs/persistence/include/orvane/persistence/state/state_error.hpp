#pragma once
// The state wing's failure: the state database, its journal and recovery, and the steps built on
// them (entries, links, working folders). It is persistence's one coded failure (`StoreError`,
// which names the state database's cases), so it passes into the other wings whole.
//
// `message()` is the display text, `code()` the stable code under which the error reaches the
// discovery ports.

#include <concepts>
#include <string>
#include <string_view>

#include "orvane/persistence/store_error.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence::state {

using StateError = StoreError;

// A failure passed on as a step's own: under the code of what failed where that says more than the
// step's `fallback` (busy for a busy or locked database, a coded step failure's code, a state
// database case's code), else under `fallback`; its text as it is. SQLite's failures name no code
// but busy, the generic "state_failed" none that says more.
StateError coded_failure(const StoreError& failure, std::string_view fallback = store_failed_code);
StateError coded_failure(const sqlite::SqliteFailure& failure, std::string_view fallback = store_failed_code);
// Another library's coded failure (a `base::Error`, the library repository's error).
template <class E>
  requires(!std::derived_from<E, StoreError>) && requires(const E& failure) {
    { failure.code() } -> std::convertible_to<std::string_view>;
    { failure.message() } -> std::convertible_to<std::string_view>;
  }
StateError coded_failure(const E& failure, std::string_view fallback = store_failed_code) {
  const std::string_view code = failure.code();
  const std::string_view kept_code = code == store_failed_code ? fallback : code;
  return StateError(std::string(kept_code), std::string(std::string_view(failure.message())));
}

}  // namespace orvane::persistence::state
