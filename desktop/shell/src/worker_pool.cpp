/*
 * Runs submitted tasks on named threads: a fixed number started at construction, plus more on
 * demand when the pool is growing. submit queues under the mutex and wakes one worker; work takes
 * tasks in order and runs them unlocked. Stopping drops what is still queued and waits for the
 * tasks already running.
 */
#include "orvane/desktop/worker_pool.hpp"

#include <system_error>

#include "orvane/desktop/thread_name.hpp"

namespace orvane::desktop {

WorkerPool::WorkerPool(std::string thread_name, std::size_t fixed, bool growing)
    : thread_name_(std::move(thread_name)), growing_(growing) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < fixed; ++i) add_thread_locked();
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::add_thread_locked() {
  try {
    threads_.emplace_back([this] { work(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  // Counts queued tasks against idle workers: with one idle and one task already queued, that
  // worker is spoken for, so a new thread starts.
  if (growing_ && idle_ <= tasks_.size() && !add_thread_locked()) return false;
  if (threads_.empty()) return false;
  tasks_.push_back(std::move(task));
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  name_this_thread(thread_name_);
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopped
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    tasks_.clear();
    // The threads are joined outside the lock, since a worker needs the mutex to finish.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

}  // namespace orvane::desktop
