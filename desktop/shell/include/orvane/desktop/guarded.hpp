#pragma once
// A value under a mutex that remembers when a holder failed: if an exception escapes while the
// lock is held, the state counts as unusable from then on and `with` reports it, so callers can
// answer their "lock is poisoned" case instead of working on a half-changed value.

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>

namespace orvane::desktop {

template <typename T>
class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs `fn(value)` under the lock; nothing (and `fn` not run) when the state is unusable.
  template <typename Fn>
  auto with(Fn&& fn) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<Fn, T&>>, bool,
                                                          std::invoke_result_t<Fn, T&>>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
        fn(value_);
        return true;
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs `fn(value)` under the lock even when a holder failed earlier.
  template <typename Fn>
  auto with_anyway(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace orvane::desktop
