#pragma once
// The children a runner killed but could not confirm dead, and the family of runners that share
// one root. Lock order: the family mutex before any PendingTasks mutex.

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/host_process.hpp"
#include "owned_child.hpp"

namespace orvane::host_services {

inline constexpr std::chrono::milliseconds poll_interval{25};
inline constexpr std::chrono::seconds confirmation_window{2};

struct PendingTasks {
  std::mutex mutex;
  std::vector<std::unique_ptr<OwnedChild>> children;

  // Re-polls every held child, forgets those that ended; whether any remain.
  bool has_pending();
  // Kills the child and waits up to the confirmation window for its end. Confirmed: the child
  // is dropped and true returned. Otherwise it is kept here and false returned.
  bool terminate(std::unique_ptr<OwnedChild> child);
  // terminate, then `code` when confirmed or "process_termination_unconfirmed" when not.
  ProcessError termination_error(std::unique_ptr<OwnedChild> child, std::string_view code);
};

struct ProcessFamily {
  std::shared_ptr<DesktopOpener> opener;  // set once by the root, read by every scope
  std::mutex mutex;
  std::vector<std::shared_ptr<PendingTasks>> members;

  void add(std::shared_ptr<PendingTasks> tasks);
  // Polls every member, prunes the unheld ones without children; whether any has a child.
  bool any_pending();
};

}  // namespace orvane::host_services
