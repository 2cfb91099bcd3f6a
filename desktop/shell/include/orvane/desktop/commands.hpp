#pragma once
// The table of desktop commands, selected by exact name. Every body runs off the main thread: a
// command without a blocking step answers from a command worker; one with a blocking step does
// its reading and checks there and hands the step (its runtime call) to the blocking pool. The
// events of a command are queued before its answer, so a page never sees the answer first.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop/command_frame.hpp"
#include "orvane/desktop/desktop_state.hpp"
#include "orvane/desktop/events.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::desktop {

// What the window offers commands; every member may be called from any thread.
class WindowActions {
public:
  virtual ~WindowActions() = default;
  // Queues `task` for the main thread; false when it cannot be queued.
  virtual bool post(std::function<void()> task) = 0;
  // Records a start-up stage when evidence is being recorded.
  virtual void record_stage(std::string_view stage) = 0;
  // Queues an exit request with the code; it takes the guarded quit path.
  virtual bool request_exit(int exit_code) = 0;
  // Queues the front end's start-up outcome (ready, or failed).
  virtual bool report_interface(bool ready) = 0;

  // Whether the caller runs on the main thread.
  virtual bool on_main_thread() const = 0;
  // Main thread only: theme, tray and the menus' language follow the preferences.
  virtual std::expected<void, std::string> apply_native(const settings_contracts::Preferences& preferences,
                                                        bool english) = 0;
  // Main thread only: the tray's and the application menu's texts.
  virtual std::expected<void, std::string> apply_menu_language(bool english) = 0;
  // Main thread only: shows the main window.
  virtual void reveal_window() = 0;
  // Opens an address with the system's handler; any thread.
  virtual std::expected<void, std::string> open_uri(std::string_view uri) = 0;
};

// Runs `task` on the main thread and waits for its value: in place when the caller is the main
// thread (it could never run the task while waiting), else posted. Nothing when the task could
// not be posted or was dropped unrun.
template <typename T>
std::optional<T> run_on_main_thread(WindowActions& window, std::function<T()> task) {
  if (window.on_main_thread()) return task();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // Only the task holds the promise: a task dropped unrun breaks it and ends the wait.
  const bool posted = window.post([promise = std::move(promise), task = std::move(task)] {
    try {
      promise->set_value(task());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!posted) return std::nullopt;
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;  // dropped unrun, or the task failed
  }
}

struct CommandContext {
  DesktopState& state;
  EventEmitter& events;
  WindowActions& window;
  std::shared_ptr<EventEmitter> shared_events;  // the same emitter, for threads that outlive a command
};

// The step that runs on the blocking pool, and what runs after it on the same thread (its
// events). A step that throws answers "internal" with a text naming the command, or the
// command's own failure.
struct BlockingStep {
  std::function<Reply()> run;
  std::function<void(const Reply&, EventEmitter&)> after;
  std::optional<ApiError> join_failure;
};

using ImmediateCommand = std::function<Reply(CommandContext&, const Arguments&)>;
using BlockingCommand = std::function<std::expected<BlockingStep, Rejection>(CommandContext&, const Arguments&)>;

class CommandTable {
public:
  void add(std::string name, ImmediateCommand body);
  void add(std::string name, BlockingCommand body);

  struct Entry {
    ImmediateCommand immediate;
    BlockingCommand blocking;
  };
  const Entry* find(std::string_view name) const;

private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The commands of the window itself: the navigation guard and the front end's start-up outcome.
void add_window_commands(CommandTable& table);

// Runs a blocking step and turns an escaped exception into its failure answer.
Reply run_blocking_step(std::string_view command, const BlockingStep& step);

}  // namespace orvane::desktop
