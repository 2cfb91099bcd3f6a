// The desktop window over the stand-in test page, with a few commands of its own for the window
// tests: an echo, a failing step, opening the runtime, a local source add whose first progress
// report waits (inside the runtime's call gate) until the test releases it, and a close of the
// main window as a window manager's close button asks for it (the virtual display has none).
//
// Environment: ORVANE_TEST_PAGE (another page of the test bundle), ORVANE_TEST_STARTUP_WATCH_MS
// (the start-up watch), ORVANE_TEST_HOLD_DIR (where "held" is written and "release" awaited,
// and "call-ended" written with the wall-clock milliseconds at which the held call returned),
// ORVANE_TEST_HIDE_ON_LOGIN (the preferences copy says hideOnLogin), ORVANE_TEST_EVENT_LOG (a
// file that gets one line per emitted event: its name, a space, its payload),
// ORVANE_TEST_REPLY_LOG (a file that gets one line per answer of the sign-in and of a sync pass,
// written on the worker when the step returns: the command, a space, the answer's envelope; the
// program quits only once each of them is written),
// ORVANE_TEST_OPENER_ON_PATH (the runtime opens addresses, the account's sign-in page included,
// with the `xdg-open` found on PATH when it opens them, and never with the desktop's handlers:
// the test's recording opener, which can also fail), ORVANE_TEST_SLOW_OPENING_MS (the runtime's
// opening waits that long after its writes, as on a loaded machine: the data directory's watch
// reports them while it still goes on).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/account_commands.hpp"
#include "orvane/host-services/account_browser.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/host_process.hpp"

#include "orvane/desktop/application.hpp"
#include "orvane/desktop/commands.hpp"
#include "orvane/desktop/description_events.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/desktop/generated_context.hpp"
#include "orvane/desktop/library_commands.hpp"
#include "orvane/desktop/settings_commands.hpp"
#include "orvane/desktop/startup_commands.hpp"

namespace {

using namespace orvane::desktop;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds the first report of a running operation until the test writes "release".
class HoldingSink final : public orvane::sources::SourceOperationEventSink {
public:
  HoldingSink(std::shared_ptr<orvane::sources::SourceOperationEventSink> inner, std::filesystem::path folder)
      : inner_(std::move(inner)), folder_(std::move(folder)) {}
  void publish(const orvane::sources::SourceOperation& operation) override {
    inner_->publish(operation);
    if (operation.state != orvane::sources::SourceOperationState::Running || held_.exchange(true)) return;
    std::ofstream(folder_ / "held") << operation.id;
    while (!std::filesystem::exists(folder_ / "release")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void publish_preview(const orvane::sources::SourceOperationProgress& progress) override {
    inner_->publish_preview(progress);
  }

private:
  std::shared_ptr<orvane::sources::SourceOperationEventSink> inner_;
  std::filesystem::path folder_;
  std::atomic<bool> held_{false};
};

// Only the fallback program, looked up on PATH for each opening (so a test can change it).
class PathOpener final : public orvane::host_services::DesktopOpener {
public:
  bool launch_default(const std::string&) override { return false; }
  bool show_item(const std::filesystem::path&) override { return false; }
  std::filesystem::path fallback_program() const override {
    gchar* found = g_find_program_in_path("xdg-open");
    std::filesystem::path program = found != nullptr ? found : "/nonexistent/xdg-open";
    g_free(found);
    return program;
  }
};

// The logged steps still running. A quit ends the process once the runtime is idle, which is
// before the answer reaches the page and, on a busy machine, before the worker that just left the
// runtime writes it to the log: the test program counts these steps as the runtime's work.
std::atomic<int> logged_steps_running{0};

class AwaitingLoggedSteps final : public HostedRuntime {
public:
  explicit AwaitingLoggedSteps(std::shared_ptr<HostedRuntime> inner) : inner_(std::move(inner)) {}
  void request_shutdown() override { inner_->request_shutdown(); }
  bool shutdown_ready() override { return inner_->shutdown_ready() && logged_steps_running.load() == 0; }
  orvane::bootstrap::Runtime* runtime() override { return inner_->runtime(); }
  std::shared_ptr<orvane::bootstrap::Runtime> shared_runtime() override { return inner_->shared_runtime(); }

private:
  std::shared_ptr<HostedRuntime> inner_;
};

// The named blocking commands also write their answers to the reply log, on the worker as soon
// as the runtime call is back.
void log_replies(CommandTable& table, const std::vector<std::string>& commands, const std::string& log) {
  static std::mutex mutex;
  static std::ofstream out(log, std::ios::app);
  for (const std::string& name : commands) {
    const CommandTable::Entry* entry = table.find(name);
    if (entry == nullptr || !entry->blocking) continue;
    table.replace(name, BlockingCommand([name, inner = entry->blocking](CommandContext& context, const Arguments& arguments)
                                            -> std::expected<BlockingStep, Rejection> {
                auto step = inner(context, arguments);
                if (!step) return step;
                step->run = [name, run = std::move(step->run)]() -> Reply {
                  ++logged_steps_running;
                  struct Done {
                    ~Done() { --logged_steps_running; }
                  } done;
                  Reply reply = run();
                  const AnswerText text = answer_text(reply);
                  std::lock_guard lock(mutex);
                  out << name << ' ' << (text.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") << text.json
                      << '}' << std::endl;
                  return reply;
                };
                return step;
              }));
  }
}

void add_test_commands(CommandTable& table) {
  table.add("test_echo", ImmediateCommand([](CommandContext&, const Arguments& arguments) -> Reply {
              auto value = arguments.required<nlohmann::json>("value");
              if (!value) return std::unexpected(Rejection(value.error()));
              if (value->is_string() && value->get<std::string>() == "invalid-utf8") {
                return nlohmann::ordered_json(std::string("bad \xff byte"));
              }
              return nlohmann::ordered_json(*value);
            }));
  table.add("test_fail", BlockingCommand([](CommandContext&, const Arguments&) -> std::expected<BlockingStep, Rejection> {
              return BlockingStep{[]() -> Reply { throw std::runtime_error("step broke"); }, nullptr, std::nullopt};
            }));
  table.add("test_close_window", ImmediateCommand([](CommandContext& context, const Arguments&) -> Reply {
              const bool posted = context.window.post([] {
                GList* windows = gtk_window_list_toplevels();
                for (GList* item = windows; item; item = item->next) {
                  GtkWindow* window = GTK_WINDOW(item->data);
                  const char* title = gtk_window_get_title(window);
                  if (title && std::string_view(title) == "Orvane") gtk_window_close(window);
                }
                g_list_free(windows);
              });
              return nlohmann::ordered_json(posted);
            }));
  table.add("test_open_runtime",
            BlockingCommand([](CommandContext& context, const Arguments&) -> std::expected<BlockingStep, Rejection> {
              auto host = context.state.host;
              return BlockingStep{[host]() -> Reply {
                                    auto runtime = host->prepare();
                                    if (!runtime) return rejected(runtime.error());
                                    return nlohmann::ordered_json(nullptr);
                                  },
                                  nullptr, std::nullopt};
            }));
  table.add("test_add_local_source",
            BlockingCommand([](CommandContext& context, const Arguments& arguments) -> std::expected<BlockingStep, Rejection> {
              auto path = arguments.required<std::string>("path");
              if (!path) return std::unexpected(Rejection(path.error()));
              auto lease = context.state.host->lease();
              if (!lease) return std::unexpected(Rejection(lease.error()));
              return BlockingStep{
                  [lease = *lease, path = *path]() -> Reply {
                    auto added = lease->runtime()->add_source(
                        orvane::source_contracts::SourceProviderId::unchecked("local-directory"), {{"path", path}});
                    if (auto folder = variable("ORVANE_TEST_HOLD_DIR")) {
                      std::ofstream(std::filesystem::path(*folder) / "call-ended") << wall_clock_ms();
                    }
                    if (!added) return rejected(ApiError::from_runtime(added.error()));
                    return nlohmann::ordered_json(*added);
                  },
                  nullptr, std::nullopt};
            }));
}

}  // namespace

int main(int argc, char** argv) {
  static ApplicationContext context = generated::context;
  static std::string page;
  if (auto chosen = variable("ORVANE_TEST_PAGE")) {
    page = *chosen;
    context.window.page = page;
  }
  RunOptions options;
  options.context = &context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](CommandTable& table) {
    add_product_commands(table);
    add_test_commands(table);
    if (auto log = variable("ORVANE_TEST_REPLY_LOG")) log_replies(table, {"login_account", "synchronize_account"}, *log);
  };
  if (auto watch = variable("ORVANE_TEST_STARTUP_WATCH_MS")) {
    options.startup_watch = std::chrono::milliseconds(std::stoll(*watch));
  }
  if (auto folder = variable("ORVANE_TEST_HOLD_DIR")) {
    options.runtime_factory = [folder = std::filesystem::path(*folder)](const RuntimePaths& paths,
                                                                        std::shared_ptr<EventEmitter> events) {
      auto sink = std::make_shared<HoldingSink>(std::make_shared<DesktopSourceOperationEventSink>(std::move(events)),
                                                folder);
      return RuntimeFactory([paths, sink]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
        auto opened = orvane::bootstrap::Runtime::open_with_source_operation_events(paths.data_directory,
                                                                                    paths.home_directory, sink);
        if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
        return hosted(std::move(*opened));
      });
    };
  }
  if (variable("ORVANE_TEST_OPENER_ON_PATH")) {
    options.runtime_factory = [](const RuntimePaths& paths, std::shared_ptr<EventEmitter> events) {
      auto sink = std::make_shared<DesktopSourceOperationEventSink>(events);
      auto translation_sink = std::make_shared<DesktopDescriptionTranslationEventSink>(std::move(events));
      return RuntimeFactory([paths, sink, translation_sink]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
        orvane::bootstrap::RuntimeOptions runtime_options;
        runtime_options.desktop_opener = std::make_shared<PathOpener>();
        runtime_options.account.browser = std::make_shared<orvane::host_services::SystemAccountBrowser>(
            orvane::host_services::HostProcess(runtime_options.desktop_opener), runtime_options.desktop_opener);
        auto opened = orvane::bootstrap::Runtime::open_with_events(paths.data_directory, paths.home_directory, sink,
                                                                   translation_sink, runtime_options);
        if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
        return hosted(std::move(*opened));
      });
    };
  }
  if (auto slow = variable("ORVANE_TEST_SLOW_OPENING_MS")) {
    options.runtime_factory = [inner = options.runtime_factory, pause = std::chrono::milliseconds(std::stoll(*slow))](
                                  const RuntimePaths& paths, std::shared_ptr<EventEmitter> events) {
      RuntimeFactory open = inner ? inner(paths, std::move(events)) : default_runtime_factory(paths, std::move(events));
      return RuntimeFactory([open = std::move(open), pause]() {
        auto opened = open();
        std::this_thread::sleep_for(pause);
        return opened;
      });
    };
  }
  if (variable("ORVANE_TEST_REPLY_LOG")) {
    options.runtime_factory = [inner = options.runtime_factory](const RuntimePaths& paths,
                                                                std::shared_ptr<EventEmitter> events) {
      RuntimeFactory open = inner ? inner(paths, std::move(events)) : default_runtime_factory(paths, std::move(events));
      return RuntimeFactory([open = std::move(open)]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
        auto opened = open();
        if (!opened) return opened;
        return std::make_shared<AwaitingLoggedSteps>(std::move(*opened));
      });
    };
  }
  if (variable("ORVANE_TEST_HIDE_ON_LOGIN")) options.preferences.hide_on_login = true;
  if (auto log = variable("ORVANE_TEST_EVENT_LOG")) {
    static std::mutex mutex;
    static std::ofstream out(*log, std::ios::app);
    options.observe_event = [](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      out << name << ' ' << wire_text(payload) << std::endl;
    };
  }
  const int status = run(std::move(options));
  std::fflush(nullptr);
  std::_Exit(status);
}
