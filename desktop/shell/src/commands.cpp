/*
 * Registers named desktop commands and runs them on request. An entry holds either an immediate
 * body, which yields the reply itself, or a blocking body, which prepares a step for a second
 * pool. dispatch runs inline entries on the calling thread, sends the others to the workers and
 * passes a prepared step on to the blocking threads, where run_blocking_step turns exceptions into
 * rejections. Registration has to come first, and entries must stay in place while tasks run,
 * because a worker task holds its entry by reference.
 */
#include "orvane/desktop/commands.hpp"
#include "orvane/base/try.hpp"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/desktop/account_commands.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/desktop/library_commands.hpp"
#include "orvane/desktop/settings_commands.hpp"
#include "orvane/desktop/startup_commands.hpp"

namespace orvane::desktop {

// The first registration of a name wins. A second one leaves the stored entry untouched, drops its
// own body and records the name in duplicates_, so adding `a` twice gives one entry and one
// duplicate.
void CommandTable::insert(std::string name, Entry entry) {
  if (entries_.contains(name)) {
    duplicates_.push_back(std::move(name));
    return;
  }
  entries_.emplace(std::move(name), std::move(entry));
}

void CommandTable::add(std::string name, InlineCommand body) {
  insert(std::move(name), Entry{std::move(body.body), nullptr, true});
}

void CommandTable::add(std::string name, ImmediateCommand body) {
  insert(std::move(name), Entry{std::move(body), nullptr, false});
}

void CommandTable::add(std::string name, BlockingCommand body) {
  insert(std::move(name), Entry{nullptr, std::move(body), false});
}

// Swaps the body only of a command that is already blocking. An unknown name or an immediate
// command returns false and changes nothing, so a replacement cannot alter how a command is
// scheduled.
bool CommandTable::replace(const std::string& name, BlockingCommand body) {
  const auto found = entries_.find(name);
  if (found == entries_.end() || !found->second.blocking) return false;
  found->second.blocking = std::move(body);
  return true;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

void dispatch(const CommandTable::Entry& entry, const std::string& command, Arguments arguments,
              const CommandContext& context, CommandThreads threads, std::function<void(const Reply&)> answer) {
  if (entry.runs_inline) {
    CommandContext own = context;
    return answer(entry.immediate(own, arguments));
  }
  const auto could_not_start = [command] {
    return Reply(std::unexpected(Rejection(ApiError::simple("internal", "task " + command + " could not start"))));
  };
  // answer is copied into the task, not moved, since this function still needs its own copy when
  // submit refuses the task.
  const bool started = threads.workers.submit([&entry, command, arguments = std::move(arguments),
                                               context = CommandContext(context), threads, answer,
                                               could_not_start]() mutable {
    if (entry.immediate) return answer(entry.immediate(context, arguments));
    auto step = entry.blocking(context, arguments);
    if (!step) return answer(std::unexpected(step.error()));
    // The worker only prepares the step, so a rejection while preparing uses no blocking thread.
    // The context copy ends with the worker task; just a pointer to the emitter goes along, and
    // the emitter must outlive the step.
    const bool running = threads.blocking.submit([command, step = std::move(*step), events = &context.events,
                                                  answer] {
      const Reply reply = run_blocking_step(command, step);
      // Events go out before the answer, so they are already emitted when the caller learns the
      // outcome.
      if (step.after) step.after(reply, *events);
      answer(reply);
    });
    if (!running) answer(could_not_start());
  });
  if (!started) answer(could_not_start());
}

// Turns an exception from step.run into a rejection. For command `x` throwing "disk full" the text
// is: task x panicked with message "disk full". A step with its own join_failure answers that
// instead, and the exception's text is dropped.
Reply run_blocking_step(std::string_view command, const BlockingStep& step) {
  std::string description;
  try {
    return step.run();
  } catch (const std::exception& failure) {
    description = "task " + std::string(command) + " panicked with message \"" + failure.what() + "\"";
  } catch (...) {
    description = "task " + std::string(command) + " panicked";
  }
  if (step.join_failure) return std::unexpected(Rejection(*step.join_failure));
  return std::unexpected(Rejection(ApiError::simple("internal", description)));
}

namespace {

Reply window_unavailable() {
  return std::unexpected(Rejection(ApiError::simple("settings_system_unavailable", "window unavailable")));
}

}  // namespace

void add_window_commands(CommandTable& table) {
  table.add("set_navigation_guard", InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
              ORVANE_TRY(enabled, arguments.required<bool>("enabled"));
              ORVANE_TRY(set, context.state.navigation.set_guard(*enabled));
              return null_answer();
            }});
  table.add("complete_navigation_leave",
            InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
              ORVANE_TRY(request_id, arguments.required<std::string>("requestId"));
              // The request id is exchanged for the exit code kept with the pending leave; an id
              // that is refused returns here, before any exit is requested.
              ORVANE_TRY(exit_code, context.state.navigation.complete(*request_id));
              context.window.request_exit(*exit_code);
              return null_answer();
            }});
  table.add("desktop_interface_ready", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
              return context.window.report_interface(true) ? null_answer() : window_unavailable();
            }});
  table.add("desktop_interface_failed", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
              return context.window.report_interface(false) ? null_answer() : window_unavailable();
            }});
  // The start-up error screen's Quit: the same guarded path as the menu's.
  table.add("quit_desktop", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
              return context.window.request_exit(0) ? null_answer() : window_unavailable();
            }});
}

// Order matters if two groups share a name: the group added earlier keeps it.
void add_product_commands(CommandTable& table) {
  add_settings_commands(table);
  add_startup_commands(table);
  add_discovery_commands(table);      // the Discover page
  add_library_commands(table);        // skills, subagents, extensions
  add_account_data_commands(table);   // account, cloud sync, backups
}

}  // namespace orvane::desktop
