/*
 * Tracks the calls running against a runtime so that it can be closed in order. Entering records a
 * lease in state shared by gate and leases, and the lease's end removes it. Shutdown refuses new
 * entries and runs the registered cancel callbacks but does not wait; `ready` turns true once the
 * last lease is gone.
 */
#include "orvane/bootstrap/task_gate.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvane::bootstrap {

namespace detail {

struct TaskState {
  std::mutex mutex;
  bool poisoned = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> leases;
  bool closing = false;
};

// Holds the gate's mutex; marks the gate poisoned when an exception escapes while it is held.
class LockedState {
public:
  explicit LockedState(TaskState& state)
      : lock_(state.mutex), state_(state), exceptions_at_entry_(std::uncaught_exceptions()) {}
  LockedState(const LockedState&) = delete;
  LockedState& operator=(const LockedState&) = delete;
  ~LockedState() {
    // Comparing counts, not testing for any exception, keeps a lease released during unwinding
    // from poisoning the gate: one at entry and one at exit is no change. The mutex is still held
    // here, as members are destroyed after this body.
    if (std::uncaught_exceptions() > exceptions_at_entry_) state_.poisoned = true;
  }
  TaskState* operator->() { return &state_; }

private:
  std::lock_guard<std::mutex> lock_;
  TaskState& state_;
  int exceptions_at_entry_;
};

}  // namespace detail

TaskLease::TaskLease(TaskLease&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

TaskLease& TaskLease::operator=(TaskLease&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

TaskLease::~TaskLease() { release(); }

void TaskLease::release() {
  if (!state_) return;
  {
    detail::LockedState state(*state_);
    state->leases.erase(id_);
  }
  state_.reset();
}

void TaskLease::cancel_with(source_contracts::SourceCancellationToken flag) const {
  cancel_with(std::function<void()>([flag] { flag.cancel(); }));
}

void TaskLease::cancel_with(std::function<void()> cancel) const {
  if (!state_) return;
  detail::LockedState state(*state_);
  // Shutdown has already made its pass, so a late callback runs at once. It runs under the mutex
  // and must not use the gate or a lease.
  if (state->closing) cancel();
  state->leases[id_] = std::move(cancel);
}

TaskGate::TaskGate() : state_(std::make_shared<detail::TaskState>()) {}

std::expected<TaskLease, base::Error> TaskGate::enter() const {
  detail::LockedState state(*state_);
  if (state->poisoned) return std::unexpected(base::Error(std::string(internal_code), "runtime call gate is poisoned"));
  if (state->closing) {
    return std::unexpected(base::Error(std::string(runtime_closing_code), std::string(runtime_closing_detail)));
  }
  // Ids start at 1; 0 marks a moved-from lease.
  const std::uint64_t id = ++state->next_id;
  state->leases[id] = nullptr;
  return TaskLease(state_, id);
}

void TaskGate::shutdown() const {
  detail::LockedState state(*state_);
  state->closing = true;
  for (const auto& [id, flag] : state->leases) {
    if (flag) flag();
  }
}

bool TaskGate::ready() const {
  detail::LockedState state(*state_);
  return !state->poisoned && state->closing && state->leases.empty();
}

}  // namespace orvane::bootstrap
