#pragma once
// The holder of the desktop's one runtime. It opens the runtime at most once, on the first
// `prepare`, keeps the runtime or the error of that opening for good, refuses to open once a
// quit was requested, and counts the preparations in progress so that shutdown waits for them.
//
// `prepare` blocks (it may run the opening) and runs only on blocking workers; `lease` never
// opens and takes no lock. `request_shutdown` and `shutdown_ready` take the admission lock only
// for counting and flags, never across the opening, so the main thread is never held by it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/guarded.hpp"

namespace orvane::desktop {

// What the host holds; tests put a stand-in of their own behind it.
class HostedRuntime {
public:
  virtual ~HostedRuntime() = default;
  virtual void request_shutdown() = 0;
  virtual bool shutdown_ready() = 0;
  // The runtime itself, or null for a stand-in.
  virtual bootstrap::Runtime* runtime() { return nullptr; }
  // The same runtime as a shared handle, for threads that keep only a weak reference to it.
  virtual std::shared_ptr<bootstrap::Runtime> shared_runtime() { return nullptr; }
};

// Wraps a real runtime.
std::shared_ptr<HostedRuntime> hosted(std::shared_ptr<bootstrap::Runtime> runtime);

using RuntimeFactory = std::function<std::expected<std::shared_ptr<HostedRuntime>, ApiError>()>;

class RuntimeHost {
public:
  explicit RuntimeHost(RuntimeFactory factory);

  // The runtime, opening it if nobody has; "runtime_closing" after a quit request.
  std::expected<std::shared_ptr<HostedRuntime>, ApiError> prepare();
  // The runtime without opening it: "runtime_initializing" before the opening ended, a copy of
  // the stored error after a failed one.
  std::expected<std::shared_ptr<HostedRuntime>, ApiError> lease() const;

  void request_shutdown();
  bool shutdown_ready();

  // Drops the host's own handle (at exit, on the main thread).
  void release();

private:
  struct Admission {
    std::uint64_t in_flight = 0;
    bool closing = false;
  };
  struct Outcome {
    std::shared_ptr<HostedRuntime> runtime;
    std::optional<ApiError> error;
  };

  void fill();
  std::shared_ptr<const Outcome> outcome() const { return outcome_.load(std::memory_order_acquire); }

  Guarded<std::optional<RuntimeFactory>> factory_;
  Guarded<Admission> admission_;
  std::mutex filling_;
  std::atomic<std::shared_ptr<const Outcome>> outcome_;
};

}  // namespace orvane::desktop
