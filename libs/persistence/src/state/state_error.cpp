/*
 * Turns store and SQLite failures into state errors that callers can tell apart by code, carrying
 * the failure's own words along.
 */
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {

StateError coded_failure(const StoreError& failure, std::string_view fallback) {
  std::string_view code = failure.code();
  // Busy is tested first, so it wins over the fallback; a code other than `store_failed_code`
  // passes through unchanged.
  if (failure.counts_as_busy())
    code = "busy";
  else if (code == store_failed_code)
    code = fallback;
  return StateError(std::string(code), failure.message());
}

StateError coded_failure(const sqlite::SqliteFailure& failure, std::string_view fallback) {
  const std::string_view code = failure.is_busy() ? std::string_view("busy") : fallback;
  return StateError(std::string(code), failure.text());
}

}  // namespace orvane::persistence::state
