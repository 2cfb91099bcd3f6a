#pragma once
// The desktop program: a GTK application (unique by the bundle identifier) with one hidden
// "main" window around a web view of the front end, served from the program's resources under
// orvane://app/. `run` returns the process's exit status once the event loop has ended and the
// runtime was dropped on the main thread; `main` ends the process with it at once.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/bootstrap/product.hpp"
#include "orvane/desktop/app_context.hpp"
#include "orvane/desktop/commands.hpp"
#include "orvane/desktop/events.hpp"
#include "orvane/desktop/runtime_host.hpp"
#include "orvane/desktop/runtime_paths.hpp"
#include "orvane/desktop/shell_error.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::desktop {

struct RunOptions {
  const ApplicationContext* context = nullptr;
  // The command line, the program's name first. "--login-startup" marks a launch by the login
  // item; "--automation" alone lets a WebDriver session drive the main view.
  std::vector<std::string> arguments;
  bootstrap::EnvironmentLookup environment = bootstrap::process_environment();
  // The opening of the runtime over the resolved paths; by default the real runtime with the
  // desktop's event sinks.
  std::function<RuntimeFactory(const RuntimePaths&, std::shared_ptr<EventEmitter>)> runtime_factory;
  // Commands beyond the window's own (the program's, or a test program's).
  std::function<void(CommandTable&)> add_commands;
  // How long the front end may stay silent before the window is shown with a warning.
  std::chrono::milliseconds startup_watch{20000};
  // How often a deferred quit asks whether the runtime may stop.
  std::chrono::milliseconds exit_poll{100};
  // The preferences the window acts on until the saved ones are applied.
  settings_contracts::Preferences preferences;
  // Adjusts what the build and the start-up fixed (tests: the update manifest and its authority).
  std::function<void(HostSettings&)> adjust_settings;
  // Opens addresses in place of the system's handler (tests record them).
  std::function<std::expected<void, ShellError>(std::string_view uri)> open_uri;
  // Sees every event as it is emitted, on the emitting thread (diagnostics and tests).
  std::function<void(std::string_view name, const nlohmann::ordered_json& payload)> observe_event;
};

// The real runtime's opening.
RuntimeFactory default_runtime_factory(const RuntimePaths& paths, std::shared_ptr<EventEmitter> events);

int run(RunOptions options);

}  // namespace orvane::desktop
