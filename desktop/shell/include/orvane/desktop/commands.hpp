#pragma once
// The table of desktop commands, selected by exact name, and where each runs. A command the table
// marks inline runs on the thread that delivers the call (the main thread), to its end, before the
// dispatcher returns, so inline commands run and answer in the order they were called. Every other
// body runs off the main thread: a command without a blocking step answers from a command worker;
// one with a blocking step does its reading and checks there and hands the step (its runtime call)
// to the blocking pool. The events of a command are queued before its answer, so a page never sees
// the answer first.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/command_frame.hpp"
#include "orvane/desktop/desktop_state.hpp"
#include "orvane/desktop/events.hpp"
#include "orvane/desktop/shell_error.hpp"
#include "orvane/desktop/worker_pool.hpp"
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
  virtual std::expected<void, ShellError> apply_native(const settings_contracts::Preferences& preferences,
                                                        bool english) = 0;
  // Main thread only: the tray's and the application menu's texts.
  virtual std::expected<void, ShellError> apply_menu_language(bool english) = 0;
  // Main thread only: shows the main window.
  virtual void reveal_window() = 0;
  // Opens an address with the system's handler; any thread.
  virtual std::expected<void, ShellError> open_uri(std::string_view uri) = 0;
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
// A command that runs inline, on the calling thread: reads of operation state and snapshots,
// cancellations, window, navigation and gate actions. Its body must be quick and must not wait for
// the main thread (`run_on_main_thread` runs in place there).
struct InlineCommand {
  ImmediateCommand body;
};

class CommandTable {
public:
  // A name is registered once: a second registration is ignored and listed by `duplicates`.
  void add(std::string name, InlineCommand body);
  void add(std::string name, ImmediateCommand body);
  void add(std::string name, BlockingCommand body);
  // Puts a new body in place of a registered blocking command's, keeping its name (a wrapper
  // around it); false when no such command is registered.
  bool replace(const std::string& name, BlockingCommand body);

  struct Entry {
    ImmediateCommand immediate;  // inline or on a command worker, as `runs_inline` says
    BlockingCommand blocking;
    bool runs_inline = false;
  };
  const Entry* find(std::string_view name) const;
  // Every name, in byte order.
  std::vector<std::string> names() const;
  // The names given to `add` more than once, in the order of their second registration.
  const std::vector<std::string>& duplicates() const { return duplicates_; }

private:
  void insert(std::string name, Entry entry);

  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<std::string> duplicates_;
};

// The threads a dispatched command may use.
struct CommandThreads {
  WorkerPool& workers;   // bodies that are not inline
  WorkerPool& blocking;  // blocking steps
};

// Runs one invocation as its entry says. `answer` receives its one reply: for an inline command on
// the calling thread before `dispatch` returns; otherwise later, on the thread where the command
// ended, after the events of its blocking step. A command whose thread cannot start answers
// "internal".
void dispatch(const CommandTable::Entry& entry, const std::string& command, Arguments arguments,
              const CommandContext& context, CommandThreads threads, std::function<void(const Reply&)> answer);

// The commands of the window itself: the navigation guard and the front end's start-up outcome.
void add_window_commands(CommandTable& table);
// Every page's commands: settings, start-up, discovery, the library, the account and its data.
void add_product_commands(CommandTable& table);

// Runs a blocking step and turns an escaped exception into its failure answer.
Reply run_blocking_step(std::string_view command, const BlockingStep& step);

}  // namespace orvane::desktop
