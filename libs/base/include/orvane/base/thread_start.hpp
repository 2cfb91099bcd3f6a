#pragma once
// Starting a thread fails when the system has none to give (a process or thread limit reached):
// the standard library then throws. `start_thread` answers that failure as a value, with code
// "thread_unavailable", so that a caller either does the work on a thread it already has or
// refuses the request as one that may succeed later. Nothing else is caught.
//
// The system puts a new thread on its creator's processor, where it often waits until the creator
// blocks (a millisecond or more) while other processors are idle: each thread started here begins on
// another processor the program may use, and may then run on all of them again.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"

namespace orvane::base {

inline constexpr std::string_view thread_unavailable_code = "thread_unavailable";

inline Error thread_unavailable(const std::system_error& error) {
  return Error(std::string(thread_unavailable_code), "a thread could not be started: " + error.code().message());
}

namespace detail {
// Where a new thread begins: a processor other than its creator's, taken in turn.
class ThreadPlacement {
public:
  // None when this thread may run on one processor only.
  static std::shared_ptr<ThreadPlacement> away_from_here();
  // By the creator, once the thread exists.
  void place(std::thread::native_handle_type thread);
  // First thing on the new thread: waits until it is placed, then allows every processor again.
  void settle();

private:
  cpu_set_t allowed_;
  int target_ = 0;
  std::atomic<bool> placed_{false};
};
}  // namespace detail

// `Thread` is std::thread or std::jthread; `function` takes no stop token.
template <typename Thread = std::thread, typename Function, typename... Arguments>
std::expected<Thread, Error> start_thread(Function&& function, Arguments&&... arguments) {
  try {
    auto placement = detail::ThreadPlacement::away_from_here();
    if (!placement) return Thread(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
    Thread thread([placement, work = std::bind_front(std::forward<Function>(function),
                                                     std::forward<Arguments>(arguments)...)]() mutable {
      placement->settle();
      std::move(work)();
    });
    placement->place(thread.native_handle());
    return thread;
  } catch (const std::system_error& error) {
    return std::unexpected(thread_unavailable(error));
  }
}

// `work` on a thread of its own, started as `start_thread` starts one, and its answer: `get`
// waits for it and rethrows what it threw; one that goes unasked waits for the work as it goes,
// as std::async's future does. Without a thread, `get` does the work itself.
template <typename Result>
class Beside {
public:
  template <typename Work>
  explicit Beside(Work work) : task_(std::move(work)), answer_(task_.get_future()) {
    if (auto started = start_thread<std::jthread>([this] { task_(); })) thread_ = std::move(*started);
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  Result get() {
    if (!thread_.joinable()) task_();
    return answer_.get();
  }

private:
  std::packaged_task<Result()> task_;
  std::future<Result> answer_;
  // Last: joined before the task goes.
  std::jthread thread_;
};

// How many threads share `count` items: one below `floor` items, else the machine's cores, at most `most`.
inline unsigned sharing_threads(std::size_t count, std::size_t floor, unsigned most) {
  return count < floor ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, most);
}

namespace detail {
// Runs `task` on a helper thread: one that finished an earlier task and waits for the next, else a
// new one (starting a thread costs a tenth of a millisecond on some machines, and a command runs
// its slots more than once). False when no thread can be started; `task` is then not run.
bool run_on_helper(std::function<void()> task);
}  // namespace detail

// Runs `work(slot)` for every slot in [0, slots): slot 0 on this thread and the others on helper
// threads; a slot whose helper could not be started runs on this thread afterwards. Returns when
// every slot is done.
template <typename Work>
void run_slots(unsigned slots, Work&& work) {
  // Waits for the helpers also when a slot on this thread throws: their slots use this frame.
  struct Helpers {
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    ~Helpers() {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return running == 0; });
    }
  } helpers;
  unsigned started = 1;
  for (; started < slots; ++started) {
    {
      std::lock_guard lock(helpers.mutex);
      ++helpers.running;
    }
    const bool handed = detail::run_on_helper([&helpers, &work, started] {
      work(started);
      std::lock_guard lock(helpers.mutex);
      if (--helpers.running == 0) helpers.finished.notify_one();
    });
    if (!handed) {
      std::lock_guard lock(helpers.mutex);
      --helpers.running;
      break;
    }
  }
  work(0u);
  for (unsigned slot = started; slot < slots; ++slot) work(slot);
}

// Runs `work(slot, index)` for every index in [0, count), the indices taken in turn by `slots`
// slots (as run_slots runs them). A `work` that answers a bool stops every slot from taking more
// once it answers false.
template <typename Work>
void share_indices(unsigned slots, std::size_t count, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  run_slots(slots, [&](unsigned slot) {
    for (std::size_t index = next++; index < count && !stopped; index = next++) {
      if constexpr (std::is_void_v<decltype(work(slot, index))>)
        work(slot, index);
      else if (!work(slot, index))
        stopped = true;
    }
  });
}

}  // namespace orvane::base
