#pragma once
// Threads for command bodies. A fixed pool runs the bodies themselves (reading arguments,
// leasing the runtime); a growing pool runs their blocking steps, one thread per running step:
// a step that finds no idle thread gets a new one, and idle threads stay for the next step.
// No task ever runs on the main thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::desktop {

class WorkerPool {
public:
  // `fixed` threads when `growing` is false; otherwise as many as running tasks need.
  WorkerPool(std::string thread_name, std::size_t fixed, bool growing);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the task could not be started (no thread could be made, or the pool stopped).
  bool submit(std::function<void()> task);

  // Refuses new tasks, drops queued ones and joins the threads once their running task ended.
  // The program never calls it: it ends with `_exit` while workers may still be busy.
  void stop();

private:
  void work();
  bool add_thread_locked();

  std::string thread_name_;
  bool growing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::desktop
