#pragma once
// The skill lifecycle's steps answer failures as a `StoreError` (their text): these turn a fixed
// text or a failure of another layer into that form, and tell an observer of the step reached.

#include <concepts>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/persistence/persistence_error.hpp"

namespace orvane::persistence::lifecycle {

inline std::unexpected<StoreError> failed(std::string_view text) {
  return std::unexpected(StoreError(std::string(text)));
}

// A failure of another layer (a `base::Error` or a kind of it) keeps only its message.
template <class T, std::derived_from<base::Error> E>
std::expected<T, StoreError> as_text(std::expected<T, E> value) {
  if (!value) return std::unexpected(StoreError(std::string(value.error().message())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*value);
}

// The text of a mutation lock that could not be taken: "busy" when another process held it past
// the wait, so that every caller answers its retryable busy code; otherwise the lock's own text.
inline std::string lock_failure(const PersistenceError& error) {
  if (error.counts_as_busy()) return "busy";
  if (error.kind() == PersistenceError::Kind::IncompleteMutations) return "state_incomplete";
  return std::string(error.message());
}

inline void tell(const std::function<void(std::string_view)>& observe, std::string_view step) {
  if (observe) observe(step);
}

}  // namespace orvane::persistence::lifecycle
