/*
 * Keeps hold of killed children whose end was not confirmed in time, so that later polls can still
 * reap them. PendingTasks::terminate puts such a child on the list, has_pending drops it once it
 * has ended, and ProcessFamily puts the same question to its members.
 */
#include "pending_tasks.hpp"

#include <thread>

namespace orvane::host_services {
bool PendingTasks::has_pending() {
  std::lock_guard lock(mutex);
  // A failed try_wait keeps the child: only a confirmed end removes it.
  std::erase_if(children, [](const std::unique_ptr<OwnedChild>& child) {
    std::expected<std::optional<int>, int> result = child->try_wait();
    return result && result->has_value();
  });
  return !children.empty();
}

bool PendingTasks::terminate(std::unique_ptr<OwnedChild> child) {
  (void)child->terminate();
  const auto deadline = std::chrono::steady_clock::now() + confirmation_window;
  for (;;) {
    std::expected<std::optional<int>, int> result = child->try_wait();
    if (result && result->has_value()) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(poll_interval);
  }
  std::lock_guard lock(mutex);
  children.push_back(std::move(child));
  return false;
}

ProcessError PendingTasks::termination_error(std::unique_ptr<OwnedChild> child, std::string_view code) {
  if (terminate(std::move(child))) return ProcessError(std::string(code));
  return ProcessError(std::string(process_codes::termination_unconfirmed));
}

void ProcessFamily::add(std::shared_ptr<PendingTasks> tasks) {
  std::lock_guard lock(mutex);
  std::erase_if(members, [](const std::shared_ptr<PendingTasks>& member) {
    // A count of one means that this list is the last holder.
    return member.use_count() <= 1 && !member->has_pending();
  });
  members.push_back(std::move(tasks));
}

bool ProcessFamily::any_pending() {
  std::lock_guard lock(mutex);
  bool pending = false;
  std::erase_if(members, [&](const std::shared_ptr<PendingTasks>& member) {
    // Polled before the results are combined, so an earlier hit does not skip later members.
    bool has = member->has_pending();
    pending = pending || has;
    return !(member.use_count() > 1 || has);
  });
  return pending;
}

}  // namespace orvane::host_services
