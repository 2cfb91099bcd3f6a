#pragma once
// The one way work reaches the main thread: tasks run in the order they were posted, from
// whichever thread, in one idle callback of the GLib main loop. Answers and events share it, so
// a command's events (posted first) always reach the page before its answer.

#include <deque>
#include <functional>
#include <mutex>

namespace orvane::desktop {

class MainQueue {
public:
  void post(std::function<void()> task);

private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace orvane::desktop
