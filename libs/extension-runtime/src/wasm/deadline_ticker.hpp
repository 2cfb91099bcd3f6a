#pragma once
// One clock for the deadlines of every call: a single thread advances a counter at a fixed period.
// Each call takes its own deadline from it (its start plus its limit), so one call running late
// never cuts short another, and no call needs a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::wasm {

class DeadlineTicker {
public:
  static constexpr std::chrono::milliseconds period{10};

  // The process's ticker, started on first use; a failure to start it is kept and repeated, and
  // then no call may run.
  static std::expected<DeadlineTicker*, ExtensionRuntimeError> shared();

  std::uint64_t now() const { return ticks_.load(std::memory_order_relaxed); }
  // The tick at which a call that starts now and may take `limit` has run out of time: never
  // earlier than `limit` from now.
  std::uint64_t deadline_after(std::chrono::milliseconds limit) const;

private:
  DeadlineTicker() = default;
  void run();

  std::atomic<std::uint64_t> ticks_{0};
};

}  // namespace orvane::extension_runtime::wasm
