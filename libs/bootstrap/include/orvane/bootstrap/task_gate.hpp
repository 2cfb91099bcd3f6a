#pragma once
// The runtime's call gate. Every runtime operation that changes state, starts work or runs long
// holds a `TaskLease` for as long as it runs. Once `shutdown` is called the gate refuses new
// leases ("runtime_closing"), raises the cancellation flag of every lease that registered one,
// and becomes `ready` when the last lease is released. There is no way back to open: a runtime
// whose gate closed is replaced by a new one.
//
// `TaskGate` is a cheap handle; copies share one gate. Any thread may use it. One mutex guards the
// lease table and the closing flag together, so a lease is either refused or registered before
// `shutdown` raises the flags. If an exception escapes while a thread holds that mutex, the gate
// counts as poisoned: `enter` answers "internal" and `ready` false from then on, while
// registering flags, releasing leases and `shutdown` keep working on the state as it was left.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"

namespace orvane::bootstrap {

namespace detail {
struct TaskState;
}

// The refusals of `TaskGate::enter`. The runtime reports the first as a public error whose
// detail is `runtime_closing_detail`, the second as an internal error.
inline constexpr std::string_view runtime_closing_code = "runtime_closing";
inline constexpr std::string_view runtime_closing_detail = "runtime is shutting down";
inline constexpr std::string_view internal_code = "internal";

// Proof that one call is inside the gate; released (its entry removed) when destroyed.
// Movable, not copyable.
class TaskLease {
public:
  TaskLease(TaskLease&& other) noexcept;
  TaskLease& operator=(TaskLease&& other) noexcept;
  TaskLease(const TaskLease&) = delete;
  TaskLease& operator=(const TaskLease&) = delete;
  ~TaskLease();

  // 1 for the first lease of a gate; ids are never reused.
  std::uint64_t id() const { return id_; }

  // Registers the call's cancellation flag, replacing any registered before. The gate raises it
  // at shutdown; when shutdown has already begun, it is raised before this returns.
  void cancel_with(source_contracts::SourceCancellationToken flag) const;
  // The same with any cancel action (a login's own flag, for one), run once by shutdown.
  void cancel_with(std::function<void()> cancel) const;

private:
  friend class TaskGate;
  TaskLease(std::shared_ptr<detail::TaskState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void release();

  std::shared_ptr<detail::TaskState> state_;
  std::uint64_t id_ = 0;
};

class TaskGate {
public:
  // A new gate: open, without leases.
  TaskGate();

  // A new lease; "runtime_closing" after shutdown began, "internal" when the gate is poisoned.
  std::expected<TaskLease, base::Error> enter() const;

  // Closes the gate for good and raises every registered flag. Calls already inside go on.
  void shutdown() const;

  // True when the gate is closing and no lease is left; false when poisoned.
  bool ready() const;

private:
  std::shared_ptr<detail::TaskState> state_;
};

}  // namespace orvane::bootstrap
