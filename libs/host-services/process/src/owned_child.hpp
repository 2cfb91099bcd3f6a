#pragma once
// A started child as the supervisor sees it. UnixChild is the real one; tests substitute
// children that never die to exercise the unconfirmed paths.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace orvane::host_services {

class OwnedChild {
public:
  virtual ~OwnedChild() = default;
  virtual std::string debug_string() const = 0;
  // The final wait status once the child (and, with its own group, every member of the group)
  // has ended; nothing while it is still running; an errno value on failure.
  virtual std::expected<std::optional<int>, int> try_wait() = 0;
  // Sends SIGKILL (to the whole group when the child leads one).
  virtual std::expected<void, int> terminate() = 0;
  virtual bool startup_failed() const { return false; }
  // Waits at most `longest` for a change worth another try_wait: the child's end, or simply the time passing.
  virtual void wait_for_change(std::chrono::milliseconds longest);
};

class UnixChild final : public OwnedChild {
public:
  UnixChild(pid_t child, std::optional<pid_t> group);
  ~UnixChild() override;
  UnixChild(const UnixChild&) = delete;
  UnixChild& operator=(const UnixChild&) = delete;

  std::string debug_string() const override;
  std::expected<std::optional<int>, int> try_wait() override;
  std::expected<void, int> terminate() override;
  // Wakes as soon as the child ends (through a pidfd). Once it has been reaped and only members of its
  // group are left, they cannot be waited on: short sleeps that grow towards `longest`.
  void wait_for_change(std::chrono::milliseconds longest) override;

  pid_t pid() const { return child_; }

private:
  pid_t child_;
  std::optional<pid_t> group_;
  std::optional<int> status_;
  int pidfd_ = -1;  // -1 where the kernel offers no pidfd: waits are plain sleeps
  std::chrono::milliseconds group_wait_{1};
};

// Whether a process group still has a living member. A member that is only a zombie counts as
// ended: orphans are reparented to PID 1, which here may never reap them. Errors are errno values.
std::expected<bool, int> process_group_alive(pid_t group);

}  // namespace orvane::host_services
