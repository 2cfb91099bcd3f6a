/*
 * Runs the desktop window: a GTK application with one WebKit view that loads the bundled page and
 * exchanges JSON with it over a script bridge. A page call enters through `message`, is checked,
 * goes to a shell command or to `dispatch`, and ends in `answer`, which runs a script in the page.
 * Events travel the other way, from `WindowEvents::emit` over the main queue to `deliver_event`.
 * GTK and WebKit objects belong to the main thread, and workers reach them by posting tasks.
 * `setup` builds the state, the view and the watches in a fixed order, and quit requests go
 * through `handle_exit_request` until the runtime reports that it is ready to end.
 */
#include "orvane/desktop/application.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "bridge_script.hpp"
#include "main_queue.hpp"
#include "orvane/base/try.hpp"
#include "tray.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/data_directory_watch.hpp"
#include "orvane/desktop/description_events.hpp"
#include "orvane/desktop/startup_evidence.hpp"
#include "orvane/desktop/thread_name.hpp"
#include "orvane/desktop/worker_pool.hpp"

namespace orvane::desktop {

// Builds the event sinks now but opens nothing: the returned function does the opening when the
// host calls it. It holds its own copies of the paths, sinks and options, so it may run later and
// on another thread.
RuntimeFactory default_runtime_factory(const RuntimePaths& paths, std::shared_ptr<EventEmitter> events) {
  auto sink = std::make_shared<DesktopSourceOperationEventSink>(events);
  bootstrap::RuntimeOptions options;
  options.account.git_progress = account_sync_progress_events(events);
  // The last use of `events`, which is why it may be moved here; the two uses above take copies.
  auto translation_sink = std::make_shared<DesktopDescriptionTranslationEventSink>(std::move(events));
  return [paths, sink, translation_sink, options]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
    auto opened = bootstrap::Runtime::open_with_events(paths.data_directory, paths.home_directory, sink,
                                                       translation_sink, options);
    // The runtime's own error type ends here; the host stores and hands out an `ApiError`.
    if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
    return hosted(std::move(*opened));
  };
}

namespace {

constexpr std::string_view page_origin = "orvane://app/";
// `call` and `answer` are the names of the arguments that `Desktop::answer` passes in its
// dictionary, so the two places must change together. The `&&` turns the script into nothing on a
// page that has no bridge.
constexpr const char* answer_function = "window.orvaneBridge&&window.orvaneBridge.__answer(call, answer);";
constexpr const char* dialog_could_not_start =
    "The interface could not start. You can close the window and reopen the application. / "
    "界面未能启动，可关闭窗口后重新打开应用。";
constexpr const char* dialog_cannot_restore =
    "Unable to restore the main window. Please restart the application. / 无法恢复主窗口，请重新启动应用。";

// Requests to show the window made by anyone (second launch, tray, settings); never cleared.
std::atomic<bool> show_requested{false};
// Unlike the flag above, this one is taken back: `ready_step` swaps it to false when it tells the
// page to open the settings, so one request opens them once.
std::atomic<bool> settings_requested{false};

// A page's call waiting for its answer; touched only on the main thread. It holds no WebKit or
// JavaScriptCore object: the message was acknowledged when it came, and the answer goes to the page
// through a script call naming the call. WebKit's context of the message may be gone by the time a long
// command answers (it drops it when idle), and a value made in a dropped context crashed WebKit.
struct PendingReply {
  // The page's own name for the call, sent back unchanged so that the page can match the answer to
  // it.
  std::string call;
};

class Desktop;

// The emitter given to commands and to the runtime's sinks. It may be used from any thread,
// because delivery to the page goes through the main queue. It keeps a plain reference, which
// holds because `run` never frees the Desktop.
class WindowEvents final : public EventEmitter {
public:
  explicit WindowEvents(Desktop& desktop) : desktop_(desktop) {}
  void emit(std::string_view name, nlohmann::ordered_json payload) override;

private:
  Desktop& desktop_;
};

// The one object behind the window. The window, the view and the listeners are used on the main
// thread without a lock; what workers share with it is guarded separately, by `others_seen_mutex_`
// or by atomics in the state.
class Desktop final : public WindowActions {
public:
  explicit Desktop(RunOptions options)
      : options_(std::move(options)),
        context_(*options_.context),
        command_workers_("desktop-command", 2, false),
        blocking_workers_("desktop-blocking", 0, true) {
    // Starts at 1 because argument 0 is the program's name. Each flag is or-ed with its old value,
    // so a later argument does not switch it off again.
    for (std::size_t i = 1; i < options_.arguments.size(); ++i) {
      login_startup_ = login_startup_ || options_.arguments[i] == "--login-startup";
      automation_ = automation_ || options_.arguments[i] == "--automation";
    }
    add_window_commands(commands_);
    if (options_.add_commands) options_.add_commands(commands_);
  }

  int run();

  // --- WindowActions (any thread) ----------------------------------------------------------
  bool post(std::function<void()> task) override {
    // The answer is true whatever becomes of the task; it says that the task was queued, not that
    // it ran.
    queue_.post(std::move(task));
    return true;
  }
  void record_stage(std::string_view stage) override {
    // Sent to a blocking worker because the count asks the host for the runtime and then reads its
    // mark. It happens with or without evidence being recorded.
    if (evidence_) evidence_->record(stage);
    // What opening the runtime wrote is the desktop's own: other programs' commits count from here.
    if (stage == "runtime_ready") blocking_workers_.submit([this] { count_others_from_here(); });
  }
  bool request_exit(int exit_code) override {
    // Only queues the request, so threads such as the quit-file watcher may call it; the decision
    // is made later on the main thread.
    return post([this, exit_code] { handle_exit_request(exit_code); });
  }
  bool report_interface(bool ready) override {
    return post([this, ready] { ready ? ready_step() : failed_step(); });
  }
  // Compares with the thread that constructed this object, so the Desktop has to be constructed on
  // the thread that runs the GTK loop.
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  std::expected<void, ShellError> apply_native(const settings_contracts::Preferences& preferences,
                                                bool english) override;
  std::expected<void, ShellError> apply_menu_language(bool english) override;
  void reveal_window() override { reveal(); }
  std::expected<void, ShellError> open_uri(std::string_view uri) override;

  // Runs at once on the caller's thread, ahead of the delivery to the page, and also for events
  // that no page listens to.
  void observe(std::string_view name, const nlohmann::ordered_json& payload) {
    if (options_.observe_event) options_.observe_event(name, payload);
  }
  void data_changed();
  void count_others_from_here();
  bool others_changed();
  bool remember_others(bootstrap::Runtime* runtime);
  void queue_event(std::string_view name, nlohmann::ordered_json payload) {
    // The name is copied into a string because the view passed in may be gone when the main thread
    // gets to the task.
    queue_.post([this, name = std::string(name), payload = std::move(payload)] { deliver_event(name, payload); });
  }

private:
  // --- start-up ------------------------------------------------------------------------------
  static void on_startup(GApplication*, gpointer self) { static_cast<Desktop*>(self)->startup(); }
  static void on_activate(GApplication*, gpointer self) { static_cast<Desktop*>(self)->activate(); }
  void startup();
  std::expected<void, ShellError> setup();
  void activate();

  // --- window --------------------------------------------------------------------------------
  bool build_main_window();
  void watch_startup();
  void startup_check(std::uint64_t generation);
  void request_reveal();
  void request_settings();
  void reveal();
  void native_diagnostic(const char* text);
  void ready_step();
  void failed_step();
  bool window_visible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }
  void install_quit_menu();
  void relabel_quit_menu(bool english);
  void fill_host_settings(HostSettings& settings) const;
  std::pair<int, int> fitted_window_size() const;
  void paint_page_background(settings_contracts::Theme theme);
  void register_developer_tools();

  // --- quitting ------------------------------------------------------------------------------
  void handle_exit_request(int exit_code);
  void quit(int exit_code);

  // --- the page ------------------------------------------------------------------------------
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void message(JSCValue* message, WebKitScriptMessageReply* reply);
  void answer(PendingReply* pending, const AnswerText& text);
  void answer_later(PendingReply* pending, const Reply& reply);
  void shell_command(const std::string& command, const Arguments& arguments, PendingReply* pending);
  void open_dialog(bool save, const nlohmann::json& options, PendingReply* pending);
  void deliver_event(const std::string& name, const nlohmann::ordered_json& payload);

  // Must stay declared before `context_`: members are initialised in this order, and `context_` is
  // bound through the pointer stored in here.
  RunOptions options_;
  const ApplicationContext& context_;
  bool login_startup_ = false;
  bool automation_ = false;

  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The style provider of the present window, created by the first paint and cleared when that
  // window is destroyed.
  GtkCssProvider* page_background_ = nullptr;
  // Made once per process and written into the injected script; `message` refuses a call that does
  // not carry it. A window built again later uses the same value.
  std::string nonce_ = base::uuid_v4();

  std::unique_ptr<DesktopState> state_;
  // Null while recording is off, which is why `record_stage` and `ready_step` test it first.
  std::unique_ptr<StartupEvidence> evidence_;
  std::unique_ptr<DataDirectoryWatch> data_watch_;
  // Other programs' commits as last seen (see `others_changed`): the runtime's mark of them and
  // the database file; nothing is counted before the runtime opened.
  std::filesystem::path data_directory_;
  // Guards the three fields below, which are read and written on blocking workers. It is not held
  // while the host prepares the runtime, since that can take long.
  std::mutex others_seen_mutex_;
  bool others_counted_ = false;
  std::optional<std::int64_t> others_mark_;
  DatabaseFiles::File database_seen_;
  // Shared because the runtime's sinks and the command contexts keep it too. Handing over `*this`
  // this early is fine, as the constructor only stores the reference.
  std::shared_ptr<WindowEvents> events_ = std::make_shared<WindowEvents>(*this);
  CommandTable commands_;
  WorkerPool command_workers_;
  WorkerPool blocking_workers_;
  // The way back to the main thread for tasks, events and the answers of dispatched commands.
  MainQueue queue_;

  struct Listener {
    std::string event;
    std::int64_t callback = 0;
  };
  std::map<std::uint64_t, Listener> listeners_;
  // Counts on over page loads and rebuilt windows, so an id is not given out twice. A late
  // unlisten with an id from an old document then finds nothing instead of removing a new
  // listener.
  std::uint64_t next_listener_ = 1;

  std::thread::id main_thread_ = std::this_thread::get_id();
  // The language of the quit menu now installed. It starts as false, so the first menu is Chinese
  // until `relabel_quit_menu` is called with true.
  bool menu_in_english_ = false;
  bool frontend_ready_ = false;
  // The tray's actions take the same ways as a second launch and as the window's close button, so
  // the navigation question also applies to quitting from the tray.
  Tray tray_{TrayActions{[this] { request_reveal(); }, [this] { request_settings(); },
                         [this] { handle_exit_request(0); }}};
  bool activated_ = false;
  bool setup_failed_ = false;
  // Written by `quit` and read by `run` after the main loop has ended.
  int exit_code_ = 0;
};

// The payload is moved into the queue by the second call, so the observer has to look at it first.
void WindowEvents::emit(std::string_view name, nlohmann::ordered_json payload) {
  desktop_.observe(name, payload);
  desktop_.queue_event(name, std::move(payload));
}

// --- start-up ----------------------------------------------------------------------------------

int Desktop::run() {
  const std::string id(bootstrap::product().bundle_identifier);
  // With the default flags GApplication keeps one primary instance per id. A second launch hands
  // its activation to that instance and exits without its own "startup" signal, so it builds no
  // state, window or runtime.
  application_ = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "startup", G_CALLBACK(&Desktop::on_startup), this);
  g_signal_connect(application_, "activate", G_CALLBACK(&Desktop::on_activate), this);
  // Only the program's name: the launch arguments are the program's own, not the toolkit's.
  char* argv[] = {const_cast<char*>(options_.arguments.empty() ? "orvane-desktop" : options_.arguments[0].c_str()),
                  nullptr};
  // Returns once `g_application_quit` was called in the primary instance, or soon after the
  // hand-over in a second launch.
  const int status = g_application_run(G_APPLICATION(application_), 1, argv);
  tray_.release();
  if (setup_failed_) return 1;
  // The state is null in a process that only handed its launch over, because `setup` never ran
  // there.
  if (state_) state_->host->release();  // the runtime ends here, on the main thread
  // A failure reported by GTK wins over the requested code. After `quit(3)` the loop ends with
  // status 0 and the program returns 3.
  return status != 0 ? status : exit_code_;
}

void Desktop::startup() {
  auto ready = setup();
  if (!ready) {
    std::fprintf(stderr, "failed to build Orvane: set-up failed: %s\n", ready.error().message().c_str());
    // The quit below ends the loop without an error status of its own; this flag is what makes
    // `run` return 1.
    setup_failed_ = true;
    g_application_quit(G_APPLICATION(application_));
    return;
  }
  g_application_hold(G_APPLICATION(application_));  // the process outlives a hidden window
  // GLib calls this from the main loop and not inside the signal handler, so ordinary GTK work is
  // allowed. Keeping the source installed means a second signal is seen too, for instance after
  // the page held the first one back.
  g_unix_signal_add(SIGTERM, [](gpointer self) -> gboolean {
    static_cast<Desktop*>(self)->handle_exit_request(0);
    return G_SOURCE_CONTINUE;
  }, this);
  g_unix_signal_add(SIGINT, [](gpointer self) -> gboolean {
    static_cast<Desktop*>(self)->handle_exit_request(0);
    return G_SOURCE_CONTINUE;
  }, this);
}

// The order matters: the state exists before the watch can report a change, the schemes are
// registered before the view loads its address, and the evidence is installed before
// `watch_startup`, which may have to record a failure. An error ends the program through
// `startup`.
std::expected<void, ShellError> Desktop::setup() {
  ORVANE_TRY(paths, runtime_paths(options_.environment));
  auto factory = options_.runtime_factory ? options_.runtime_factory(*paths, events_)
                                          : default_runtime_factory(*paths, events_);
  // Only stores the factory; the runtime is opened by the first `prepare`, not during set-up.
  state_ = std::make_unique<DesktopState>(std::make_shared<RuntimeHost>(std::move(factory)));
  // Puts the start-up preferences in place, so that closing the window or a hidden login start has
  // values to read before others are published.
  state_->preferences.with([&](PublishedPreferences& published) { published.preferences = options_.preferences; });
  fill_host_settings(state_->settings);
  // The command-line program writes the same data directory: its changes reach the open page as
  // the desktop's own do (see `data_changed`). Without a watch the page still shows them on its next load.
  data_directory_ = paths->data_directory;
  auto watch = DataDirectoryWatch::start(paths->data_directory, [this](auto) { data_changed(); });
  if (watch) {
    data_watch_ = std::move(*watch);
  } else {
    std::fprintf(stderr, "the data directory is not watched: %s\n", watch.error().message().c_str());
  }

  web_context_ = webkit_web_context_new();
  // Requests for this scheme are answered by `serve` from the program's own resources; no server
  // or file is involved.
  webkit_web_context_register_uri_scheme(web_context_, "orvane", &Desktop::serve, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  // WebKit treats an unknown scheme as neither secure nor open to cross-origin requests, so both
  // have to be declared for the page to be handled like an HTTPS one.
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvane");
  // WebKit allows automation for a context only when told so. The view itself must also be created
  // for it, which `build_main_window` does from the same flag.
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "orvane-desktop");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer desktop) -> WebKitWebView* {
                                          // The automation session gets the window's existing
                                          // view, so a test drives the real page and not a blank
                                          // one.
                                          return static_cast<Desktop*>(desktop)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  // The label is tested first, so with another label no window is built at all.
  if (context_.window.label != "main" || !build_main_window()) {
    return std::unexpected(std::string("no window configuration labelled \"main\""));
  }
  register_developer_tools();
  // The callback comes on the watcher's thread; `request_exit` does no more there than post.
  ORVANE_TRY(evidence, StartupEvidence::install(options_.environment, context_.version, [this] { request_exit(0); }));
  evidence_ = std::move(*evidence);
  watch_startup();
  install_quit_menu();
  return {};
}

// GApplication also activates the process that was just started, so the first activation must not
// count as a request to show the window. Otherwise a login start could never stay hidden.
void Desktop::activate() {
  if (!activated_) {
    activated_ = true;  // this process's own launch: the start-up watch decides
    return;
  }
  request_reveal();  // a second launch handed over to this one
}

// A burst of changes is looked at on a blocking worker (the runtime's mark waits for a unit of
// work under way) and invalidates every view when another program committed meanwhile. The
// desktop's own commits leave the mark, so its writes, already followed by their own
// invalidations, add none, while another program's commit is seen whatever the desktop did beside it.
void Desktop::data_changed() {
  const bool looked = blocking_workers_.submit([this] {
    if (!others_changed()) return;
    post([this] {
      for (const auto name : {event::discovery_invalidated, event::skills_invalidated, event::subagents_invalidated,
                              event::settings_invalidated}) {
        // The payload is the name's invalidation query as a string. Four views are told each time,
        // because the mark says that something was committed, not what.
        observe(name, std::string(invalidation_query(name)));
        queue_event(name, std::string(invalidation_query(name)));
      }
    });
  });
  if (!looked) std::fprintf(stderr, "a change of the data directory could not be looked at\n");
}

// The first look, once the runtime opened: what the watch saw before it (the opening's own
// writes) is no other program's. Another opening's report of the same runtime changes nothing.
void Desktop::count_others_from_here() {
  auto prepared = state_->host->prepare();
  if (!prepared) return;
  // Taken after `prepare`, so that a slow opening does not keep the other workers waiting for this
  // lock.
  std::lock_guard lock(others_seen_mutex_);
  // A second look from here would store the newest mark as already seen, and a commit by another
  // program that `others_changed` had not yet compared would go unreported.
  if (others_counted_) return;
  (void)remember_others((*prepared)->runtime());
  others_counted_ = true;
}

// Whether another program committed since the last look. Before the first look there is nothing
// to compare with, and the runtime is not opened for it; a runtime that is closing or failed to
// open has nothing to show.
bool Desktop::others_changed() {
  {
    std::lock_guard lock(others_seen_mutex_);
    // The flag never goes back to false, so it need not be tested again after the lock is released
    // and taken anew below.
    if (!others_counted_) return false;
  }
  auto prepared = state_->host->prepare();
  if (!prepared) return false;
  std::lock_guard lock(others_seen_mutex_);
  return remember_others((*prepared)->runtime());
}

// Reads and remembers the mark and the database file, and says whether either moved. A database
// file put in place of the one the runtime opened counts, and so does a mark that could not be read.
// Called with `others_seen_mutex_` held.
bool Desktop::remember_others(bootstrap::Runtime* runtime) {
  const auto database = DataDirectoryWatch::database_files(data_directory_).database;
  // A file renamed over the old one has the same path but another inode. A file that vanished or
  // came back counts as well.
  const bool replaced = database.present != database_seen_.present || database.inode != database_seen_.inode;
  database_seen_ = database;
  std::optional<std::int64_t> mark;
  if (runtime != nullptr)
    if (auto read = runtime->others_commits_mark()) mark = *read;
  // With stored mark 7 and the same file, reading 7 gives false and reading 8 gives true. The test
  // for an empty mark is needed because two empty optionals compare equal, which would report an
  // unreadable mark as unchanged.
  const bool changed = replaced || !mark || mark != others_mark_;
  others_mark_ = mark;
  return changed;
}

// --- window ------------------------------------------------------------------------------------

bool Desktop::build_main_window() {
  // Builds the window and starts loading the page. It is called by `setup`, and again by `reveal`
  // when the window was destroyed, so everything that belongs to one window is created here.
  auto* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler_name.data(),
                                                                          nullptr);
  // The part after "::" selects the handler by name, so it has to equal the name registered above,
  // or no message arrives.
  g_signal_connect(manager, "script-message-with-reply-received::orvane", G_CALLBACK(&Desktop::on_message), this);
  const std::string script = bridge_script(nonce_);
  // Injected at document start, so the bridge exists before the page's own scripts run, and into
  // the top frame only, so that embedded frames do not receive the nonce.
  auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  // These three properties can be set only while the view is constructed, hence `g_object_new`
  // with all of them at once.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       manager, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the manager.
  g_object_unref(manager);
  auto* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, context_.window.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Only the application's own pages load; every other address is refused.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Has to come before the cast below, because a response decision is no
                     // navigation decision. FALSE leaves it to WebKit's default handling.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // A request for a new window has another type and is refused even when its
                     // address is the application's own.
                     const bool own = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
                                      std::string_view(uri).starts_with(page_origin);
                     if (own) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   nullptr);
  // A new document forgets the listeners of the old one.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer self) {
                     if (load == WEBKIT_LOAD_COMMITTED) static_cast<Desktop*>(self)->listeners_.clear();
                   }),
                   this);

  window_ = gtk_application_window_new(application_);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(context_.window.title).c_str());
  const auto [width, height] = fitted_window_size();
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  paint_page_background(options_.preferences.theme);
  gtk_widget_set_size_request(window_, context_.window.min_width, context_.window.min_height);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  // The icon is optional: when the asset, its data or the decoding is lacking, the window simply
  // goes without one.
  if (const auto* icon = context_.asset(context_.window_icon)) {
    if (GBytes* bytes = g_resources_lookup_data(std::string(icon->resource).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
        gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
        g_object_unref(pixbuf);
      }
      g_object_unref(stream);
      g_bytes_unref(bytes);
    }
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer self) -> gboolean {
                     auto* desktop = static_cast<Desktop*>(self);
                     // An unreadable copy counts as keepRunning off: the close becomes a quit.
                     const auto keep = desktop->state_->preferences.with(
                         [](PublishedPreferences& published) { return published.preferences.keep_running; });
                     if (keep && *keep) {
                       // Hiding keeps the page and its listeners alive, so showing the window
                       // again needs no new load.
                       gtk_widget_hide(window);
                     } else {
                       desktop->handle_exit_request(0);
                     }
                     return TRUE;  // the window itself is never closed
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* desktop = static_cast<Desktop*>(self);
                     // The null pointers tell the rest of the class that there is no page:
                     // `answer` and `deliver_event` drop their work, and `reveal` builds a new
                     // window.
                     desktop->window_ = nullptr;
                     desktop->view_ = nullptr;
                     // Must become null, since `paint_page_background` attaches a provider only
                     // when there is none; with the old one left here, the next window would get
                     // no background.
                     g_clear_object(&desktop->page_background_);
                     desktop->listeners_.clear();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  const std::string address = std::string(page_origin) + std::string(context_.window.page);
  webkit_web_view_load_uri(view_, address.c_str());
  // When the configuration says hidden, the window appears later, through `ready_step`,
  // `failed_step` or the start-up check.
  if (context_.window.visible) gtk_widget_show(window_);
  return true;
}

// Gives the page `startup_watch` of time to report. The sleeping thread cannot be cancelled, so
// each watch carries a number: after a rebuild the counter goes from 1 to 2, and the check that
// comes back with 1 does nothing.
void Desktop::watch_startup() {
  const std::uint64_t generation = ++state_->startup_generation;
  try {
    std::thread([this, generation, delay = options_.startup_watch] {
      name_this_thread("desktop-startup-watch");
      std::this_thread::sleep_for(delay);
      post([this, generation] { startup_check(generation); });
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread nobody would show the window if the page stayed silent, so the start
    // counts as failed and the window is shown at once.
    record_stage("failed");
    state_->interface_settled.store(true);
    reveal();
  }
}

void Desktop::startup_check(std::uint64_t generation) {
  if (state_->startup_generation.load() != generation) return;  // a newer watch decides
  // The swap lets one party decide: if `ready_step` or `failed_step` came first, this is already
  // true and the delay is not reported. The generation is tested before it, so an outdated check
  // does not settle a newer page.
  if (state_->interface_settled.exchange(true)) return;
  reveal();
  events_->emit(event::settings_runtime_error, "settings_initialization_delayed");
  // The event above reaches only a page that is running. If initialization has not even begun, the
  // page may be unable to show anything, so a native dialog says it.
  if (!state_->initialization_started.load()) native_diagnostic(dialog_could_not_start);
}

void Desktop::request_reveal() {
  // Stored before any return below, because `ready_step` reads it: a request made during a hidden
  // login start still brings the window up.
  show_requested.store(true);
  if (!state_) return;
  if (!state_->interface_settled.load() && window_ != nullptr) return;  // shown when the front end is ready
  reveal();
}

// The window comes forward with the settings page: at once when the front end is up, else
// once it reports ready.
void Desktop::request_settings() {
  if (frontend_ready_) {
    // Sent only to a page that has reported ready, since `deliver_event` drops an event that has
    // no listener yet.
    events_->emit(event::settings_open, nullptr);
  } else {
    settings_requested.store(true);
  }
  request_reveal();
}

// Shows and raises the window, or builds a new one after it was destroyed. A new window is not
// presented here; it waits for its page as at start-up.
void Desktop::reveal() {
  if (window_ == nullptr) {
    // Both flags describe the page that is gone. Left true, they would make the new watch return
    // early and `ready_step` skip showing the window.
    state_->interface_settled.store(false);
    state_->initialization_started.store(false);
    if (!build_main_window()) {
      native_diagnostic(dialog_cannot_restore);
      return;
    }
    watch_startup();
    return;
  }
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void Desktop::native_diagnostic(const char* text) {
  // The text goes in through "%s", so a percent sign in it is not read as a format. The dialog
  // runs no loop of its own, and the application goes on behind it.
  GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
  const std::string title(context_.product_name.empty() ? context_.package_name : context_.product_name);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void Desktop::ready_step() {
  record_stage("frontend_ready");
  frontend_ready_ = true;
  // False when the page reported before the start-up check. When the check came first, the window
  // is already shown and is not raised a second time.
  const bool settled_before = state_->interface_settled.exchange(true);
  if (settings_requested.exchange(false)) events_->emit(event::settings_open, nullptr);
  if (!settled_before) {
    const auto hide_on_login = state_->preferences.with(
        [](PublishedPreferences& published) { return published.preferences.hide_on_login; });
    // Hidden only if all hold: a login start, `hide_on_login` readable and true, and no request to
    // show. A second launch during start-up makes the last one false, and preferences that cannot
    // be read show the window.
    const bool stay_hidden = login_startup_ && hide_on_login && *hide_on_login && !show_requested.load();
    if (!stay_hidden) reveal();
  }
  if (evidence_ && window_visible()) record_stage("window_shown");
}

void Desktop::failed_step() {
  record_stage("failed");
  state_->interface_settled.store(true);
  reveal();
}

// Also called again for a change of language. Adding an action under the same name replaces the
// earlier one, and the new menu bar replaces the old, so nothing piles up.
void Desktop::install_quit_menu() {
  GSimpleAction* quit_action = g_simple_action_new("guarded-quit", nullptr);
  g_signal_connect(quit_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     static_cast<Desktop*>(self)->handle_exit_request(0);
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit_action));
  g_object_unref(quit_action);
  const char* accelerators[] = {"<Primary>q", nullptr};
  // The prefix "app." refers to the application's action map; accelerator and menu item thus reach
  // the same guarded quit.
  gtk_application_set_accels_for_action(application_, "app.guarded-quit", accelerators);

  GMenu* bar = g_menu_new();
  GMenu* application_menu = g_menu_new();
  g_menu_append(application_menu, menu_in_english_ ? "Quit" : "退出", "app.guarded-quit");
  g_menu_append_submenu(bar, std::string(context_.product_name).c_str(), G_MENU_MODEL(application_menu));
  gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
  g_object_unref(application_menu);
  g_object_unref(bar);
}

void Desktop::fill_host_settings(HostSettings& settings) const {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the program's own path cannot be read, the settings keep the login item they had, and the
  // start goes on.
  if (!error) {
    auto item = LoginItem::for_user(options_.environment, bootstrap::product().bundle_identifier, program);
    if (item) settings.login_item = std::move(*item);
  }
  settings.product_name = std::string(context_.product_name);
  settings.version = std::string(context_.version);
  // Called last, so it can override any value filled in above.
  if (options_.adjust_settings) options_.adjust_settings(settings);
}

// The configured size, made smaller where the monitor's work area (the screen less its panels) is
// smaller, with room left for the window's title bar and frame; never below the minimum size.
std::pair<int, int> Desktop::fitted_window_size() const {
  constexpr int frame_width = 48;
  constexpr int frame_height = 64;
  int width = context_.window.width;
  int height = context_.window.height;
  GdkDisplay* display = gdk_display_get_default();
  // Some displays name no primary monitor; the first one is then used.
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // For a configured 1280 by 800 and a work area of 1024 by 740 this gives 976 by 676. An area
    // reported as zero is ignored, and the configured size stays.
    if (area.width > 0) width = std::min(width, area.width - frame_width);
    if (area.height > 0) height = std::min(height, area.height - frame_height);
  }
  // The minimum is applied last and so wins over the monitor: with a minimum width of 1000 the 976
  // above becomes 1000.
  return {std::max(width, context_.window.min_width), std::max(height, context_.window.min_height)};
}

// The page's own background under the view and the window, in the theme the page will take, so a
// window shown before the page's first frame is not the toolkit's grey.
void Desktop::paint_page_background(settings_contracts::Theme theme) {
  if (window_ == nullptr || view_ == nullptr) return;
  bool dark = theme == settings_contracts::Theme::Dark;
  if (theme == settings_contracts::Theme::System) {
    gboolean prefer_dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      // For the System theme the answer is whatever GTK holds at this moment, so a caller that
      // changes the theme must do that before painting.
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    }
    dark = prefer_dark != FALSE;
  }
  const char* colour = dark ? "#141f31" : "#ffffff";
  GdkRGBA rgba{};
  gdk_rgba_parse(&rgba, colour);
  webkit_web_view_set_background_color(view_, &rgba);
  // One provider per window: later paints only load new CSS into it, so style rules do not add up.
  if (page_background_ == nullptr) {
    page_background_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(page_background_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(page_background_, css.c_str(), -1, nullptr);
}

std::expected<void, ShellError> Desktop::apply_native(const settings_contracts::Preferences& preferences,
                                                       bool english) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return std::unexpected(std::string("no display settings"));
  switch (preferences.theme) {
    case settings_contracts::Theme::System:
      // Resetting gives the property back to the system's value. Going from Dark to System without
      // it would leave TRUE in place, and the paint below would stay dark.
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
      break;
    case settings_contracts::Theme::Light:
      g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
      break;
    case settings_contracts::Theme::Dark:
      g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
      break;
  }
  paint_page_background(preferences.theme);
  // Showing the tray builds its menu in the language already; only the quit item is left.
  if (preferences.show_tray) {
    auto shown = tray_.show(english);
    // An error leaves here with the theme already applied, but before the quit menu is relabelled.
    if (!shown) return shown;
  } else {
    tray_.remove();
  }
  relabel_quit_menu(english);
  return {};
}

std::expected<void, ShellError> Desktop::apply_menu_language(bool english) {
  auto relabelled = tray_.relabel(english);
  // The quit menu follows only when the tray took the new language.
  if (!relabelled) return relabelled;
  relabel_quit_menu(english);
  return {};
}

void Desktop::relabel_quit_menu(bool english) {
  if (menu_in_english_ == english) return;
  // Set before the menu is built, because `install_quit_menu` picks the label from it.
  menu_in_english_ = english;
  install_quit_menu();
}

std::expected<void, ShellError> Desktop::open_uri(std::string_view uri) {
  // A function given in the options takes the place of the desktop's own handler.
  if (options_.open_uri) return options_.open_uri(uri);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error)) {
    // The message belongs to the error object, so it is copied before that is freed.
    std::string text = error != nullptr ? error->message : "the address could not be opened";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

void Desktop::register_developer_tools() {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;  // global keys need X11; run without
  keybinder_init();
  keybinder_set_use_cooked_accelerators(FALSE);
  keybinder_bind(
      "<Ctrl><Shift>B",
      [](const char*, void* self) {
        auto* desktop = static_cast<Desktop*>(self);
        // The key is grabbed for the whole display, so it also arrives while another program has
        // the focus; it counts only when this window is active.
        if (desktop->window_ == nullptr || !gtk_window_is_active(GTK_WINDOW(desktop->window_))) return;
        webkit_web_inspector_show(webkit_web_view_get_inspector(desktop->view_));
      },
      this);
}

// --- quitting ----------------------------------------------------------------------------------

void Desktop::handle_exit_request(int exit_code) {
  // Without a window there is no page to answer the question, so the navigation guard is not
  // asked.
  if (window_ != nullptr) {
    if (auto request_id = state_->navigation.intercept(exit_code)) {
      events_->emit(event::navigation_leave_requested, *request_id);
      reveal();
      return;
    }
  }
  auto& flags = *state_->flags;
  if (flags.exit_ready.load(std::memory_order_acquire)) return quit(exit_code);
  // Comes before the readiness test, so that no new opening is admitted between the two.
  state_->host->request_shutdown();
  if (state_->host->shutdown_ready()) return quit(exit_code);
  // A further request during the wait starts no second thread, and its code is not used: the
  // waiting thread posts the code of the request that started it.
  if (flags.quitting.exchange(true)) return;  // one shutdown at a time; this request is held
  reveal();
  events_->emit(event::desktop_closing, nullptr);
  try {
    // The wait takes place off the main thread, so the window keeps drawing meanwhile. The thread
    // has its own handles to the host and the flags.
    std::thread([this, exit_code, host = state_->host, flags = state_->flags, poll = options_.exit_poll] {
      name_this_thread("startup-exit");
      while (!host->shutdown_ready()) std::this_thread::sleep_for(poll);
      // Stored before the request is posted, or the next pass would find it unset. The release
      // pairs with the acquire above.
      flags->exit_ready.store(true, std::memory_order_release);
      request_exit(exit_code);
    }).detach();
  } catch (const std::system_error&) {
    flags.quitting.store(false);  // the next request starts over
  }
}

void Desktop::quit(int exit_code) {
  exit_code_ = exit_code;
  g_application_quit(G_APPLICATION(application_));
}

// --- the page ----------------------------------------------------------------------------------

void Desktop::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* desktop = static_cast<Desktop*>(self);
  const std::string_view uri(webkit_uri_scheme_request_get_uri(request));
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The bare origin stands for the start page: with a page named "index.html", "/" is looked up as
  // "/index.html".
  if (path.empty() || path == "/") path = "/" + std::string(desktop->context_.window.page);
  const Asset* asset = uri.starts_with(page_origin) ? desktop->context_.asset(path) : nullptr;
  GBytes* bytes = asset ? g_resources_lookup_data(std::string(asset->resource).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                                  nullptr)
                        : nullptr;
  if (bytes == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the application", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The policy travels with each response, so it holds for every document served here without a
  // tag in the page.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(desktop->context_.content_security_policy).c_str());
  // Takes over the headers, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Desktop::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<Desktop*>(self)->message(message, reply);
  // Tells WebKit that the reply is taken care of; `message` gives one on both of its ways.
  return TRUE;
}

void Desktop::message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the application's own page, in its top frame (the only one that knows the nonce).
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  const bool own_page = uri != nullptr && std::string_view(uri).starts_with(page_origin);
  nlohmann::json call;
  if (own_page && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Parsed without exceptions: bad text gives a discarded value, which is no object and is
    // refused below.
    call = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  // Each `contains` stands before its `[]`, because indexing a missing key in a non-const object
  // would insert it.
  const bool well_formed = call.is_object() && call.contains("nonce") && call["nonce"] == nonce_ &&
                           call.contains("call") && call["call"].is_string() && call.contains("command") &&
                           call["command"].is_string();
  if (!own_page || !well_formed) {
    webkit_script_message_reply_return_error_message(reply, "the window bridge refused this call");
    return;
  }
  // Acknowledged now, in the message's own context, while WebKit still holds it.
  JSCValue* acknowledged = jsc_value_new_undefined(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, acknowledged);
  g_object_unref(acknowledged);
  // Owned by whoever has to answer. `answer` must be called with it exactly once: without the call
  // it leaks, and a second call would use freed memory.
  auto* pending = new PendingReply{call["call"].get<std::string>()};
  const std::string command = call["command"].get<std::string>();
  // Stays empty when the call has no "args", which keeps that case apart from an explicit null.
  std::optional<nlohmann::json> payload;
  if (call.contains("args")) payload = std::move(call["args"]);

  // Tested before the routing, so the "plugin:" commands need the permission just as the others
  // do.
  if (!context_.permits(command)) {
    return answer(pending, answer_text(std::unexpected(Rejection(refused_command_text(command)))));
  }
  Arguments arguments(command, std::move(payload));
  if (command.starts_with("plugin:")) return shell_command(command, arguments, pending);
  const CommandTable::Entry* entry = commands_.find(command);
  if (entry == nullptr) {
    return answer(pending, answer_text(std::unexpected(Rejection(unknown_command_text(command)))));
  }

  // An inline command runs here, on the main thread, before the next call is taken; its answer
  // goes through the main queue behind the events it emitted, as every answer does.
  dispatch(*entry, command, std::move(arguments), CommandContext{*state_, *events_, *this, events_},
           CommandThreads{command_workers_, blocking_workers_},
           [this, pending](const Reply& reply) { answer_later(pending, reply); });
}

void Desktop::answer_later(PendingReply* pending, const Reply& reply) {
  // The text is made here, on the thread that finished the command, so turning a large reply from
  // a worker into JSON does not hold up the main thread.
  post([this, pending, text = answer_text(reply)] { answer(pending, text); });
}

void Desktop::answer(PendingReply* pending, const AnswerText& text) {
  // Takes ownership first, so the early returns below free the call too.
  std::unique_ptr<PendingReply> owned(pending);
  if (view_ == nullptr) return;  // the window is gone, and its page with it
  // `text.json` is already JSON and is put in as it stands: a value of 3 becomes
  // {"ok":true,"value":3}.
  const std::string envelope = std::string(text.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + text.json + "}";
  // A GVariant string has to be valid UTF-8.
  if (!g_utf8_validate(owned->call.data(), static_cast<gssize>(owned->call.size()), nullptr)) return;
  // Handed over as arguments, not spelled into the script: a large answer is neither escaped nor
  // parsed as script text.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "call", g_variant_new_string(owned->call.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "answer", g_variant_new_string(envelope.c_str()));
  webkit_web_view_call_async_javascript_function(view_, answer_function, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Serves the "plugin:" commands directly on the main thread, where the listeners and the file
// dialog live. Unlike table commands they need no runtime.
void Desktop::shell_command(const std::string& command, const Arguments& arguments, PendingReply* pending) {
  auto reject = [&](ShellError error) { answer(pending, answer_text(std::unexpected(Rejection(std::move(error))))); };
  if (command == "plugin:event|listen") {
    auto name = arguments.required<std::string>("event");
    if (!name) return reject(name.error());
    auto callback = arguments.required<std::uint64_t>("handler");
    if (!callback) return reject(callback.error());
    const std::uint64_t id = next_listener_++;
    listeners_[id] = Listener{*name, static_cast<std::int64_t>(*callback)};
    // The page keeps this id and gives it back as "eventId" to stop listening.
    return answer(pending, answer_text(nlohmann::ordered_json(id)));
  }
  if (command == "plugin:event|unlisten") {
    auto id = arguments.required<std::uint64_t>("eventId");
    if (!id) return reject(id.error());
    // Erasing an id that is not there does nothing, so a repeated unlisten is answered with null
    // like the first.
    listeners_.erase(*id);
    return answer(pending, answer_text(nlohmann::ordered_json(nullptr)));
  }
  if (command == "plugin:dialog|open" || command == "plugin:dialog|save") {
    auto options = arguments.required<nlohmann::json>("options");
    if (!options) return reject(options.error());
    return open_dialog(command == "plugin:dialog|save", *options, pending);
  }
  reject(unknown_command_text(command));
}

void Desktop::open_dialog(bool save, const nlohmann::json& options, PendingReply* pending) {
  // An option that is missing or of another type counts as empty here and as false below, so it
  // does not refuse the call.
  auto text = [&](const char* key) {
    const auto found = options.find(key);
    return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    const auto found = options.find(key);
    return found != options.end() && found->is_boolean() && found->get<bool>();
  };
  // Choosing folders or several files makes sense only for opening; a save dialog ignores both
  // options.
  const bool directory = !save && flag("directory");
  const bool multiple = !save && flag("multiple");
  const std::string title = text("title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  if (const std::string path = text("defaultPath"); !path.empty()) {
    // A folder opens as the place to look in, for saving as well. For a file, "/tmp/out.txt" when
    // saving gives the folder "/tmp" and the proposed name "out.txt"; when opening, the file
    // itself is preselected.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(file_chooser, path.c_str());
    } else if (save) {
      gchar* base = g_path_get_basename(path.c_str());
      gchar* folder = g_path_get_dirname(path.c_str());
      gtk_file_chooser_set_current_folder(file_chooser, folder);
      gtk_file_chooser_set_current_name(file_chooser, base);
      g_free(base);
      g_free(folder);
    } else {
      gtk_file_chooser_set_filename(file_chooser, path.c_str());
    }
  }
  if (const auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const auto& entry : *filters) {
      if (!entry.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (entry.contains("name") && entry["name"].is_string()) {
        gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
      }
      if (entry.contains("extensions") && entry["extensions"].is_array()) {
        for (const auto& extension : entry["extensions"]) {
          // Extensions come without the dot: "json" becomes the pattern "*.json".
          if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so it is not released here.
      gtk_file_chooser_add_filter(file_chooser, filter);
    }
  }
  struct DialogCall {
    Desktop* desktop;
    PendingReply* pending;
    bool multiple;
  };
  // Outlives this method, which returns while the dialog is still open; the response handler takes
  // it over and frees it.
  auto* call = new DialogCall{this, pending, multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                     // Stays null when the user cancels. An accepted dialog gives one path as a
                     // string or, with `multiple`, an array even for a single file.
                     nlohmann::ordered_json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       if (call->multiple) {
                         chosen = nlohmann::ordered_json::array();
                         for (GSList* item = files; item; item = item->next) chosen.push_back(static_cast<char*>(item->data));
                       } else if (files) {
                         chosen = static_cast<char*>(files->data);
                       }
                       g_slist_free_full(files, g_free);
                     }
                     call->desktop->answer(call->pending, answer_text(chosen));
                     // Drops the reference from `gtk_file_chooser_native_new`; a native dialog has
                     // no parent container that would do it.
                     g_object_unref(dialog);
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Sends one event to all its listeners in a single script call. An event without a listener at
// this moment is dropped and not kept for later.
void Desktop::deliver_event(const std::string& name, const nlohmann::ordered_json& payload) {
  if (view_ == nullptr) return;
  nlohmann::ordered_json deliveries = nlohmann::ordered_json::array();
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != name) continue;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["event"] = name;
    message["id"] = id;
    message["payload"] = payload;
    // For listener 3 with callback 41, event "x" and a null payload, the entry is
    // [41,{"event":"x","id":3,"payload":null}].
    deliveries.push_back(nlohmann::ordered_json::array({listener.callback, std::move(message)}));
  }
  if (deliveries.empty()) return;
  const std::string script = "window.orvaneBridge&&window.orvaneBridge.__deliver(" + wire_text(deliveries) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int run(RunOptions options) {
  // Lives until the process ends: workers and watchers may still hold it when `main` exits.
  auto* desktop = new Desktop(std::move(options));
  return desktop->run();
}

}  // namespace orvane::desktop
