#include "orvane/desktop/commands.hpp"

#include <exception>

namespace orvane::desktop {

void CommandTable::add(std::string name, ImmediateCommand body) {
  entries_[std::move(name)] = Entry{std::move(body), nullptr};
}

void CommandTable::add(std::string name, BlockingCommand body) {
  entries_[std::move(name)] = Entry{nullptr, std::move(body)};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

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
  table.add("set_navigation_guard", ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
              auto enabled = arguments.required<bool>("enabled");
              if (!enabled) return std::unexpected(Rejection(enabled.error()));
              auto set = context.state.navigation.set_guard(*enabled);
              if (!set) return std::unexpected(Rejection(set.error()));
              return null_answer();
            }));
  table.add("complete_navigation_leave",
            ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
              auto request_id = arguments.required<std::string>("requestId");
              if (!request_id) return std::unexpected(Rejection(request_id.error()));
              auto exit_code = context.state.navigation.complete(*request_id);
              if (!exit_code) return std::unexpected(Rejection(exit_code.error()));
              context.window.request_exit(*exit_code);
              return null_answer();
            }));
  table.add("desktop_interface_ready", ImmediateCommand([](CommandContext& context, const Arguments&) -> Reply {
              return context.window.report_interface(true) ? null_answer() : window_unavailable();
            }));
  table.add("desktop_interface_failed", ImmediateCommand([](CommandContext& context, const Arguments&) -> Reply {
              return context.window.report_interface(false) ? null_answer() : window_unavailable();
            }));
}

}  // namespace orvane::desktop
