#include "wasm/deadline_ticker.hpp"

#include <system_error>
#include <thread>

namespace orvane::extension_runtime::wasm {

std::expected<DeadlineTicker*, ExtensionRuntimeError> DeadlineTicker::shared() {
  // Built once; the thread runs for the life of the process and is never joined.
  static const std::expected<DeadlineTicker*, ExtensionRuntimeError> ticker =
      []() -> std::expected<DeadlineTicker*, ExtensionRuntimeError> {
    auto* made = new DeadlineTicker();
    try {
      std::thread([made] { made->run(); }).detach();
    } catch (const std::system_error& error) {
      delete made;
      return std::unexpected(std::string("the call deadline clock cannot run: ") + error.what());
    }
    return made;
  }();
  return ticker;
}

std::uint64_t DeadlineTicker::deadline_after(std::chrono::milliseconds limit) const {
  const auto whole = static_cast<std::uint64_t>((limit.count() + period.count() - 1) / period.count());
  // One tick more: the current tick may be about to end.
  return now() + whole + 1;
}

void DeadlineTicker::run() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += period;
    std::this_thread::sleep_until(next);
    ticks_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace orvane::extension_runtime::wasm
