#pragma once
// The table of desktop commands, selected by exact name. Every body runs off the main thread: a
// command without a blocking step answers from a command worker; one with a blocking step does
// its reading and checks there and hands the step (its runtime call) to the blocking pool. The
// events of a command are queued before its answer, so a page never sees the answer first.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop/command_frame.hpp"
#include "orvane/desktop/desktop_state.hpp"
#include "orvane/desktop/events.hpp"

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
};

struct CommandContext {
  DesktopState& state;
  EventEmitter& events;
  WindowActions& window;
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
