#pragma once
// The skill lifecycle's steps answer failures as a `LifecycleError`: these turn a fixed text or a
// failure of another layer into that form, and tell an observer of the step reached.

#include <concepts>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::lifecycle {

inline std::unexpected<LifecycleError> failed(std::string_view text) {
  return std::unexpected(LifecycleError(std::string(text)));
}
// A failure that has its code already (a template, so that a text still takes the one above).
template <std::derived_from<StoreError> E>
std::unexpected<LifecycleError> failed(E error) {
  return std::unexpected(LifecycleError(std::move(error)));
}

// A failure of another layer (a `base::Error` or a kind of it) keeps its code and message.
template <class T, std::derived_from<base::Error> E>
std::expected<T, LifecycleError> as_text(std::expected<T, E> value) {
  return pass_on<LifecycleError>(std::move(value));
}
// A reader's failure is one already, with its errno.
template <class T>
std::expected<T, LifecycleError> as_text(std::expected<T, LifecycleError> value) {
  return value;
}

// A mutation lock that could not be taken: "busy" when another process held it past the wait,
// so that every caller answers its retryable busy code; otherwise the lock's own code and text.
inline StoreError lock_failure(const state::StateError& error) { return StoreError::from(error); }

inline void tell(const std::function<void(std::string_view)>& observe, std::string_view step) {
  if (observe) observe(step);
}

}  // namespace orvane::persistence::lifecycle
