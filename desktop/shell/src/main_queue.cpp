/*
 * Hands tasks from any thread to the GLib main loop, with at most one idle callback pending.
 */
#include "main_queue.hpp"

#include <glib.h>

namespace orvane::desktop {

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::drain), this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    queue->scheduled_ = false;
  }
  // Run without the lock, so a task may post; that work goes into a new callback.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace orvane::desktop
