#pragma once
// Work that waits most of its time (a watch polling a file) on one of the helper threads that
// `run_slots` leaves waiting for their next task, instead of a thread started for it: a command
// whose slots ran earlier has helpers idle by then. And the end of those waits in a program about
// to exit: a helper left waiting is woken by the exit all the same, and the program's end then
// waits for each one to be scheduled.

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "orvane/base/error.hpp"

namespace orvane::base {

// Work handed to a helper; `wait`, and the destructor, return once it is done.
class HelperTask {
public:
  HelperTask(HelperTask&&) noexcept = default;
  HelperTask& operator=(HelperTask&& other) noexcept;
  ~HelperTask();

  void wait();

private:
  struct Done {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  friend std::expected<HelperTask, Error> start_on_helper(std::function<void()> work);
  explicit HelperTask(std::shared_ptr<Done> done) : done_(std::move(done)) {}

  std::shared_ptr<Done> done_;
};

// `work` on a helper left waiting by earlier work, else on a new one; fails with
// "thread_unavailable" when no thread can be started (`work` is then not run).
std::expected<HelperTask, Error> start_on_helper(std::function<void()> work);

// The helpers waiting for a task end now instead of after their idle limit; one that is busy ends
// as before. A later task starts a helper again.
void end_idle_helpers();

}  // namespace orvane::base
