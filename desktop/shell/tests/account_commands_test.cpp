// The account, cloud sync and backup commands over a real runtime (temporary data folder and home,
// an in-memory keychain) with the local HTTPS account service of the runtime's tests: what each
// command answers signed out and which events follow, the browser sign-in up to its wait (its
// cancellation, a browser that cannot be opened, requests refused before the service), the
// receipts, a backup round trip, and the background bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "account_service.hpp"
#include "command_calls.hpp"
#include "fake_window.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/desktop/account_background.hpp"
#include "orvane/desktop/account_commands.hpp"
#include "orvane/desktop/account_receipts.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/desktop/settings_commands.hpp"
#include "orvane/desktop/startup_commands.hpp"
#include "orvane/host-services/account_keychain.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace at = bootstrap::account_testing;
using account_contracts::AccountError;
using json = nlohmann::ordered_json;

// The system browser: records the pages it is asked to open, or cannot be opened.
class RecordingBrowser final : public account_contracts::AccountBrowserOpener {
public:
  // Called from the sign-in's thread while the test reads the list from its own, hence the mutex.
  // A refused opening is not recorded, so opened() counts the successful ones.
  std::expected<void, AccountError> open_authorization(std::string_view uri) override {
    std::lock_guard lock(mutex_);
    if (unavailable) return std::unexpected(AccountError::Kind::BrowserUnavailable);
    opened_.emplace_back(uri);
    return {};
  }
  // Returns a copy, so the caller can look through it after the lock is released.
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::atomic<bool> unavailable{false};

private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// The form in which these tests compare events: the event's name, a space, then its payload as
// JSON text, which is why the quotes are part of it.
const std::string account_event = R"(account://invalidated "account_view")";
// Order matters here, because the tests compare whole vectors with what was emitted.
const std::vector<std::string> import_events{
    R"(discovery://invalidated "discovery_snapshot")", R"(skills://invalidated "skills_snapshot")",
    R"(subagents://invalidated "subagents_snapshot")", R"(settings://invalidated "settings_snapshot")"};
// The import's events followed by the account's own. It copies import_events during start-up, so
// it has to stay below it in this file.
const std::vector<std::string> account_data_events = [] {
  auto events = import_events;
  events.push_back(account_event);
  return events;
}();

// The threads of this process with the name.
std::size_t threads_named(std::string_view wanted) {
  // Reads the kernel's list of this process's threads. A thread that ends during the walk leaves
  // its comm unreadable, so the name stays empty and does not match. Linux cuts these names to 15
  // characters, so a longer wanted name would never be found.
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) ++count;
  }
  return count;
}

// Gives each test its own runtime, folders, keychain, account service and window, with the
// commands called through the table as the shell would. Tests start signed out, and the runtime is
// opened by the host's prepare() at the end of SetUp.
class AccountCommandsTest : public ::testing::Test {
protected:
  // Declared first because home and data are built from it, and so that the folder is removed
  // after the members below have been destroyed.
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-desktop-account-");
  fs::path home = root.path() / "home";
  fs::path data = root.path() / "data";
  at::AccountService service;
  std::shared_ptr<host_services::MemoryKeychain> keychain = std::make_shared<host_services::MemoryKeychain>();
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  testing::FakeWindow window;
  std::shared_ptr<testing::DumpedEvents> events = std::make_shared<testing::DumpedEvents>();
  std::unique_ptr<DesktopState> state;
  CommandTable table;

  void SetUp() override {
    fs::create_directories(home);
    // The host gets a function that opens the runtime, not an open runtime. The function captures
    // this and reads data, home, service, keychain and browser, so those members must outlive the
    // host.
    state = std::make_unique<DesktopState>(std::make_shared<RuntimeHost>(
        [this]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
          bootstrap::RuntimeOptions options;
          // Short waits, so that a contended store fails within a fraction of a second and does
          // not hold up the test.
          options.storage.lock_wait_limit = std::chrono::milliseconds(50);
          options.storage.busy_timeout = std::chrono::milliseconds(50);
          options.account.configuration = service.configuration(root.path());
          options.account.keychain = keychain;
          options.account.browser = browser;
          options.account.background_second = std::chrono::hours(1);  // no background pass runs
          auto opened = bootstrap::Runtime::open_with_source_operation_events(
              data, home, std::make_shared<testing::SilentSourceEvents>(), options);
          if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
          return hosted(std::move(*opened));
        }));
    // Points the start-at-login entry into the temporary folder, so that applying preferences does
    // not write to the real autostart folder of whoever runs the tests.
    state->settings.login_item = LoginItem(root.path() / "autostart" / "app.desktop", "/usr/bin/true");
    add_account_data_commands(table);
    add_settings_commands(table);
    add_startup_commands(table);
    // When this fails the test body is skipped, yet TearDown still runs; state is already set by
    // then, so its calls have a host to work on.
    ASSERT_TRUE(state->host->prepare().has_value());
  }
  void TearDown() override {
    state->host->request_shutdown();
    // Polls for up to 30 seconds (3000 times 10 ms) until the host reports that it is ready, and
    // releases it afterwards. A test that has already asked for the shutdown comes through here
    // too, so asking twice has to be harmless.
    for (int i = 0; i < 3000 && !state->host->shutdown_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state->host->release();
  }

  Reply invoke(const std::string& name, json arguments = json::object()) {
    // The tests write arguments as ordered JSON while the command takes the plain type; going
    // through text converts one into the other.
    return testing::invoke_command(table, *state, window, events, name, nlohmann::json::parse(arguments.dump()));
  }

  // The error's code, the shell's text of an argument failure, or "ok".
  static std::string code(const Reply& reply) {
    return testing::reply_code(reply);
  }

  // Waits until the fake main thread has run everything posted so far.
  void settle() { ASSERT_TRUE(run_on_main_thread<bool>(window, [] { return true; })); }
  std::size_t reveals() {
    // Revealing the window is work posted to the main thread, so the count is taken after that
    // queue has been run; otherwise a reveal still on its way would be missed.
    settle();
    return window.seen(window.reveals).size();
  }

  // The login status the account view shows, once it is waiting.
  // The sign-in's view once it waits and its browser has been asked: opened, or failed when
  // `browser_fails`. A sign-in shows "waiting" a moment before it asks the browser.
  json waiting_login(bool browser_fails = false) {
    // Tries for about 20 seconds, 2000 times 10 ms. On a timeout it returns a null value, whose
    // "state" is not "waiting", so the caller's own assertion reports the failure.
    for (int i = 0; i < 2000; ++i) {
      const auto view = invoke("account_view");
      // When the browser is meant to fail, nothing is ever recorded as opened, so the view's
      // browserError is the sign that it has been asked.
      const bool asked = browser_fails ? view && (*view)["login"].contains("browserError") : !browser->opened().empty();
      if (view && (*view)["login"]["state"] == "waiting" && asked) return (*view)["login"];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return json();
  }
};

TEST(AccountErrorTest, AnAccountErrorAnswersItsLongCodeAsCodeAndMessage) {
  // The short form as records write it, and the code a command answers.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"credentials_unavailable", "account_credentials_unavailable"},
      {"installation_invalid", "account_installation_invalid"},
      {"invalid_credentials", "account_credentials_invalid"},
      {"busy", "account_busy"},
      {"login_required", "account_login_required"},
      {"exchange_interrupted", "account_exchange_interrupted"},
      {"service_unavailable", "account_service_unavailable"},
      {"membership_required", "active_membership_required"},
      {"device_limit", "membership_device_limit"},
      {"sync_required", "device_sync_required"},
      {"invalid_response", "account_invalid_response"},
      {"invalid_login_request", "account_invalid_login_request"},
      {"authorization_pending", "account_authorization_pending"},
      {"authorization_slow_down", "account_authorization_slow_down"},
      {"authorization_expired", "account_authorization_expired"},
      {"authorization_denied", "account_authorization_denied"},
      {"rate_limited", "account_authorization_rate_limited"},
      {"cancelled", "account_login_cancelled"},
      {"browser_unavailable", "account_browser_unavailable"},
  };
  // Ties the table to the number of error kinds: a kind added without a row here fails the test at
  // once.
  ASSERT_EQ(cases.size(), AccountError::count);
  for (const auto& [short_form, long_form] : cases) {
    const auto error = AccountError::from_json_code(short_form);
    ASSERT_TRUE(error) << short_form;
    // Compares the whole text, so the order of the keys and the absence of others are checked too.
    // For "busy" it is {"code":"account_busy","message":"account_busy","retryable":false}.
    EXPECT_EQ(wire_text(to_json(ApiError::from_account(*error))),
              R"({"code":")" + long_form + R"(","message":")" + long_form + R"(","retryable":false})");
  }
}

TEST(AccountErrorTest, AFailureAfterItsProtectionCarriesThatProtection) {
  // Wraps a public failure in the receipt of the protection taken before it, so the answer can
  // still say how the earlier data was handled.
  const auto protected_failure = bootstrap::RuntimeError::protected_by(
      sync_contracts::SnapshotImportProtectionReceipt{sync_contracts::SnapshotImportProtectionReceipt::DirectOverwrite{}},
      bootstrap::RuntimeError::public_code("snapshot_import_failed"));
  const auto written = to_json(ApiError::from_runtime(protected_failure));
  ASSERT_TRUE(written.contains("protection")) << written.dump();
  // The value is ordered JSON, so this pins "protection" as the first key written.
  EXPECT_EQ(written.begin().key(), "protection");
  EXPECT_EQ(written["protection"], sync_contracts::to_json(sync_contracts::SnapshotImportProtectionReceipt{
                                       sync_contracts::SnapshotImportProtectionReceipt::DirectOverwrite{}}));
}

TEST_F(AccountCommandsTest, SignedOutEachCommandAnswersAndEmitsItsSet) {
  const json direct_overwrite{{"type", "directOverwrite"}};
  // Well formed, with a confirmation of 64 characters, so that the refusal comes from being signed
  // out and not from reading the arguments.
  const json review_request{{"confirmation", std::string(64, 'a')}, {"mappings", json::object()}, {"protection", direct_overwrite}};
  struct Case {
    std::string command;
    json arguments;
    std::string answer;  // "ok", an error code, or the start of the shell's argument text
    std::vector<std::string> events;
  };
  // In these rows a failure to read the arguments emits nothing, since the command never starts.
  // Commands that may change the account or its data emit their events even when they are refused;
  // the views and previews stay silent. An empty {} as arguments is a null value here.
  const std::vector<Case> cases{
      {"account_view", {}, "ok", {}},
      {"account_sync_status", {}, "ok", {}},
      {"cancel_account_login", {}, "ok", {}},
      {"reopen_account_login", {}, "account_invalid_login_request", {account_event}},
      {"recheck_account", {}, "account_login_required", {account_event}},
      {"acquire_account_sync", {}, "account_login_required", {account_event}},
      {"reset_account_credentials", {}, "account_invalid_login_request", {account_event}},
      {"open_account_website", {{"language", "fr"}}, "account_invalid_login_request", {}},
      {"open_account_website", {{"language", "EN"}}, "account_invalid_login_request", {}},
      {"account_history_page", {{"cursor", std::string(1025, 'c')}}, "snapshot_history_invalid_request", {}},
      {"account_history_page", {{"cursor", "a b"}}, "snapshot_history_invalid_request", {}},
      {"account_history_page", {}, "invalid args `cursor`", {}},
      {"synchronize_account", {}, "account_login_required", account_data_events},
      {"preview_account_sync_review", {{"mappings", json::object()}}, "account_login_required", {}},
      {"preview_account_sync_review", {{"mappings", {{"source", 1}}}}, "invalid args `mappings`", {}},
      {"apply_account_sync_review", {{"request", review_request}}, "account_login_required", account_data_events},
      {"apply_account_sync_review", {{"request", {{"confirmation", "x"}}}}, "invalid args `request`", {}},
      {"preview_account_sync_conflicts", {{"resolutions", json::array()}, {"mappings", json::object()}},
       "account_login_required", {}},
      {"apply_account_sync_conflicts",
       {{"request", {{"confirmation", std::string(64, 'a')}, {"mappings", json::object()}, {"resolutions", json::array()}}}},
       "account_login_required", account_data_events},
      {"preview_account_history_restore", {{"revision", std::string(40, 'a')}, {"mappings", json::object()}},
       "account_login_required", {}},
      {"apply_account_history_restore", {{"revision", "HEAD"}, {"request", review_request}},
       "snapshot_history_invalid_request", account_data_events},
  };
  // The commands whose errors must carry the bare code as their message, checked in the loop
  // below.
  const std::set<std::string> account_panel{"reopen_account_login", "recheck_account", "acquire_account_sync",
                                            "reset_account_credentials", "open_account_website"};
  for (const auto& c : cases) {
    const auto reply = invoke(c.command, c.arguments);
    // A prefix is compared because an argument failure goes on with the reader's own explanation
    // after the name, as in "invalid args `cursor`". For "ok" and the codes the prefix is the full
    // expected text.
    EXPECT_TRUE(code(reply).starts_with(c.answer)) << c.command << " " << c.arguments.dump() << ": " << code(reply);
    // take() also empties the record, so each row sees just the events of its own command.
    EXPECT_EQ(events->take(), c.events) << c.command << " " << c.arguments.dump();
    // The account panel's own failures read as their code; the sync page's have public texts.
    const auto* error = reply ? nullptr : std::get_if<ApiError>(&reply.error());
    if (error != nullptr && account_panel.contains(c.command)) {
      EXPECT_EQ(error->message(), error->code()) << c.command;
    }
  }
  // The loop compared codes alone; these calls check the values behind "ok": no sync status,
  // nothing to cancel and a signed-out session.
  EXPECT_EQ(invoke("account_sync_status")->dump(), "null");
  EXPECT_EQ(invoke("cancel_account_login")->dump(), "false");
  EXPECT_EQ((*invoke("account_view"))["session"]["state"], "signed_out");
  EXPECT_TRUE(service.requests().empty()) << "signed out, nothing reaches the service";
}

TEST_F(AccountCommandsTest, RefusedSignInsNeverReachTheService) {
  struct Case {
    std::string label;
    json arguments;
  };
  // Each row breaks one rule and keeps the rest valid: the name is too long, empty or padded, or
  // the language is unsupported. The null name in the last row is acceptable, as the cancelled
  // sign-in below shows, so the language alone causes that refusal.
  const std::vector<Case> cases{
      {"81 characters", {{"deviceName", std::string(81, 'd')}, {"language", "en"}}},
      {"empty name", {{"deviceName", ""}, {"language", "en"}}},
      {"trailing space", {{"deviceName", "Laptop "}, {"language", "zh-CN"}}},
      {"language fr", {{"deviceName", nullptr}, {"language", "fr"}}},
  };
  for (const auto& c : cases) {
    // The window collects reveals over the whole test, so each row is measured against the count
    // before it.
    const auto before = reveals();
    const auto reply = invoke("login_account", c.arguments);
    EXPECT_EQ(code(reply), "account_invalid_login_request") << c.label;
    EXPECT_EQ(events->take(), std::vector<std::string>{account_event}) << c.label;
    EXPECT_EQ(reveals(), before + 1) << c.label << ": a refused sign-in brings the window forward";
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(browser->opened().empty());
}

TEST_F(AccountCommandsTest, ACancelledSignInEndsWithoutBringingTheWindowForward) {
  // login_account does not return until the sign-in has ended, so it runs on a thread of its own
  // while the test watches and cancels it from here.
  auto login = std::async(std::launch::async, [this] { return invoke("login_account", {{"deviceName", nullptr}, {"language", "en"}}); });
  auto waiting = waiting_login();
  ASSERT_EQ(waiting["state"], "waiting") << waiting.dump();
  EXPECT_FALSE(waiting.contains("browserError"));
  // Reading the first page below needs the list to be non-empty, hence an assertion that stops the
  // test.
  ASSERT_EQ(browser->opened().size(), 1u);
  EXPECT_TRUE(browser->opened()[0].starts_with(std::string(at::website))) << browser->opened()[0];

  // The device registers under the runtime's default name.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The command was given a null deviceName, so the name in the request is the one filled in by
  // the runtime.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).value("deviceName", ""), bootstrap::product().display_name + " (linux)");

  // A second sign-in meanwhile is refused, and still tells the view and shows the window.
  const auto busy = invoke("login_account", {{"language", "en"}});
  EXPECT_EQ(code(busy), "account_busy");

  // The answer "true" means that a waiting sign-in was found and told to end; login.get() then
  // waits for the command itself to return.
  EXPECT_EQ(invoke("cancel_account_login")->dump(), "true");
  const auto ended = login.get();
  EXPECT_EQ(code(ended), "account_login_cancelled");
  const auto* error = std::get_if<ApiError>(&ended.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "account_login_cancelled");
  // Registered, browser asked, ended; the refused second sign-in's own in between.
  EXPECT_EQ(events->take(), std::vector<std::string>(4, account_event));
  EXPECT_EQ(reveals(), 1u) << "only the refused second sign-in brought the window forward";
  // Nothing is left to cancel, so the same command now answers false, and the view is back to
  // idle.
  EXPECT_EQ(invoke("cancel_account_login")->dump(), "false");
  EXPECT_EQ((*invoke("account_view"))["login"]["state"], "idle");
}

TEST_F(AccountCommandsTest, ABrowserThatCannotOpenLeavesTheSignInWaitingUntilItIsReopened) {
  // Set before the sign-in starts, so that its first request to the browser already fails.
  browser->unavailable = true;
  auto login = std::async(std::launch::async, [this] { return invoke("login_account", {{"language", "en"}}); });
  auto waiting = waiting_login(true);
  ASSERT_EQ(waiting["state"], "waiting") << waiting.dump();
  EXPECT_EQ(waiting["browserError"], "browser_unavailable");
  // Reopening fails in the same way and reports it to its caller, but the sign-in goes on waiting,
  // which the next attempt relies on.
  EXPECT_EQ(code(invoke("reopen_account_login")), "account_browser_unavailable");

  browser->unavailable = false;
  EXPECT_EQ(invoke("reopen_account_login")->dump(), "null");
  // One page, although the browser was asked three times: the two attempts while it was
  // unavailable were refused and not recorded.
  EXPECT_EQ(browser->opened().size(), 1u);
  auto reopened = (*invoke("account_view"))["login"];
  EXPECT_EQ(reopened["state"], "waiting");
  // A successful reopening clears the earlier error from the view.
  EXPECT_FALSE(reopened.contains("browserError")) << reopened.dump();

  ASSERT_EQ(invoke("cancel_account_login")->dump(), "true");
  EXPECT_EQ(code(login.get()), "account_login_cancelled");
  // Registered, browser asked, two re-openings, ended.
  EXPECT_EQ(events->take(), std::vector<std::string>(5, account_event));
  // Neither the failed reopening nor the cancellation brings the window forward, unlike a refused
  // sign-in.
  EXPECT_EQ(reveals(), 0u);
}

TEST_F(AccountCommandsTest, AQuitWhileASignInWaitsEndsItAsCancelled) {
  auto login = std::async(std::launch::async, [this] { return invoke("login_account", {{"language", "en"}}); });
  ASSERT_EQ(waiting_login()["state"], "waiting");
  // Stands for the quit. The waiting command has to return by itself, or login.get() below would
  // block for good.
  state->host->request_shutdown();
  EXPECT_EQ(code(login.get()), "account_login_cancelled");
  EXPECT_EQ(reveals(), 0u);
  // After the shutdown request even a plain view is refused, with the busy code.
  EXPECT_EQ(code(invoke("account_view")), "account_busy");
}

TEST(AccountReceiptTest, OnlyAConfirmedPassReappliesThePreferences) {
  const auto revision = sync_contracts::SnapshotGitRevision::parse(std::string(40, 'a')).value();
  const sync_contracts::SnapshotAcceptance acceptance{revision, std::string(64, 'b')};
  using Report = sync_contracts::SnapshotSyncReport;
  struct Case {
    Report report;
    bool reapply_fails;
    int reapplied;
    json problem;
  };
  // The four unconfirmed rows hand over a callback that would fail. If it were called by mistake,
  // both the count and the problem would show it: the expected values are 0 and null, not 1 and
  // "settings_system_unavailable".
  const std::vector<Case> cases{
      {Report{Report::Confirmed{acceptance}}, false, 1, nullptr},
      {Report{Report::Confirmed{acceptance}}, true, 1, "settings_system_unavailable"},
      {Report{Report::Conflicts{revision, acceptance, {}}}, true, 0, nullptr},
      {Report{Report::InitializationRequired{revision, acceptance}}, true, 0, nullptr},
      {Report{Report::ApplyRequired{std::string(64, 'c'), acceptance}}, true, 0, nullptr},
      {Report{Report::ConfirmationPending{revision}}, true, 0, nullptr},
  };
  for (const auto& c : cases) {
    int reapplied = 0;
    // sync_receipt gets the re-application as a callback; counting its calls shows whether the
    // report's state led to one.
    const auto receipt = account::synchronization::sync_receipt(c.report, [&]() -> std::expected<void, ShellError> {
      ++reapplied;
      if (c.reapply_fails) return std::unexpected(std::string("settings_system_unavailable"));
      return {};
    });
    const auto written = to_json(receipt);
    EXPECT_EQ(reapplied, c.reapplied) << c.report.state();
    EXPECT_EQ(written["presentationProblem"], c.problem) << c.report.state();
    EXPECT_EQ(written["report"]["state"], std::string(c.report.state()));
    // Two keys exactly, "report" and "presentationProblem"; another key would change what the page
    // receives.
    EXPECT_EQ(written.size(), 2u);
  }
}

TEST(AccountReceiptTest, ReceiptsAreWrittenFlatAndABadByteDoesNotFailTheAnswer) {
  const auto revision = sync_contracts::SnapshotGitRevision::parse(std::string(40, 'a')).value();
  const sync_contracts::SnapshotImportReceipt imported{"0190-import", std::string(64, 'd'), false, {}};
  // A protection folder whose name is not UTF-8: the change is made, so it is answered.
  const sync_contracts::SnapshotImportProtectionReceipt kept{sync_contracts::SnapshotImportProtectionReceipt::LocalBackup{
      fs::path("/backups/before-\xff-import"), sync_contracts::SnapshotExportReceipt{1, 2, std::string(64, 'e')}}};
  const std::vector<sync_contracts::SourceRestoreProblem> problems{{"key-1", "git", "source_unavailable"}};

  // The same import, problems and protection go into both receipts, one without a presentation
  // problem and one with it, so the two written forms can be set side by side.
  const backup::DesktopImportReceipt import{{imported, problems, kept}, std::nullopt};
  const account::review::DesktopReviewReceipt review{
      {imported, sync_contracts::SnapshotAcceptance{revision, std::string(64, 'b')}, kept, problems},
      "settings_system_unavailable"};
  struct Case {
    std::string label;
    json written;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases{
      {"import", to_json(import),
       {"operationId", "targetDigest", "cleanupPending", "deviceProblems", "protection", "sourceProblems",
        "presentationProblem"}},
      {"review", to_json(review), {"imported", "accepted", "protection", "sourceProblems", "presentationProblem"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    // Collects the keys in written order, so the comparison covers both the flattening and the
    // sequence.
    for (const auto& [key, value] : c.written.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.label;
    const auto text = answer_text(Reply(c.written));
    EXPECT_TRUE(text.ok) << c.label;
    // The bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character, which stands
    // where 0xff was.
    EXPECT_NE(text.json.find("before-\xEF\xBF\xBD-import"), std::string::npos) << c.label << ": " << text.json;
  }
  // The key is present with a null value when there is no problem; it is not left out.
  EXPECT_TRUE(to_json(import)["presentationProblem"].is_null());
  EXPECT_EQ(to_json(review)["presentationProblem"], "settings_system_unavailable");
}

TEST_F(AccountCommandsTest, ABackupGoesOutAndComesBackWithItsPreferences) {
  ASSERT_TRUE(invoke("initialize_settings").has_value());
  // The backup is taken with the dark theme. The theme is set to light afterwards, so that finding
  // dark at the end can only come from the import.
  ASSERT_TRUE(invoke("change_setting", {{"change", {{"setting", "theme"}, {"value", "dark"}}}}).has_value());
  const fs::path backups = root.path() / "backups";
  fs::create_directories(backups);
  // Drops the events of the set-up, so the check after the exports sees theirs alone.
  events->take();

  const auto exported = invoke("export_account_backup", {{"folder", {{"parent", backups.string()}, {"name", "one"}}}});
  ASSERT_TRUE(exported.has_value()) << code(exported);
  EXPECT_TRUE((*exported).contains("treeSha256"));
  const auto again = invoke("export_account_backup", {{"folder", {{"parent", backups.string()}, {"name", "one"}}}});
  EXPECT_FALSE(again.has_value()) << "an existing folder name is refused";
  EXPECT_TRUE(events->take().empty()) << "an export emits nothing";

  ASSERT_TRUE(invoke("change_setting", {{"change", {{"setting", "theme"}, {"value", "light"}}}}).has_value());
  events->take();
  const json preview_arguments{{"source", (backups / "one").string()}, {"mappings", json::object()}};
  const auto preview = invoke("preview_account_backup", preview_arguments);
  ASSERT_TRUE(preview.has_value()) << code(preview);
  EXPECT_EQ(*invoke("preview_account_backup", preview_arguments), *preview) << "nothing is kept between previews";
  EXPECT_TRUE(events->take().empty()) << "a preview emits nothing";

  const json protection{{"type", "localBackup"}, {"folder", {{"parent", backups.string()}, {"name", "before"}}}};
  // Carries a confirmation that was not taken from the preview, so the import must be refused; the
  // request is used again below with the right one.
  json request{{"source", (backups / "one").string()},
               {"mappings", json::object()},
               {"confirmation", std::string(64, '0')},
               {"protection", protection}};
  const auto stale = invoke("import_account_backup", {{"request", request}});
  EXPECT_FALSE(stale.has_value());
  EXPECT_EQ(events->take(), import_events) << "a refused import still invalidates";

  // Changing the theme has already applied preferences, so the import is measured as one more than
  // this count.
  const auto applied_before = window.seen(window.applied).size();
  // The confirmation binds the import to what the preview showed; with it, the otherwise unchanged
  // request goes through.
  request["confirmation"] = (*preview)["confirmation"];
  const auto imported = invoke("import_account_backup", {{"request", request}});
  ASSERT_TRUE(imported.has_value()) << code(imported);
  EXPECT_TRUE((*imported)["presentationProblem"].is_null());
  // The localBackup protection wrote the earlier data to this folder before the import replaced
  // it.
  EXPECT_TRUE(fs::exists(backups / "before"));
  EXPECT_EQ(events->take(), import_events);
  const auto applied = window.seen(window.applied);
  ASSERT_EQ(applied.size(), applied_before + 1) << "the imported preferences were applied once";
  EXPECT_EQ(applied.back().theme, settings_contracts::Theme::Dark);

  // Preferences that cannot be applied leave the import done and say so.
  window.fail_native = true;
  // The first import has changed the local data, so the confirmation is taken from a new preview.
  const auto second_preview = invoke("preview_account_backup", preview_arguments);
  ASSERT_TRUE(second_preview.has_value()) << code(second_preview);
  request["confirmation"] = (*second_preview)["confirmation"];
  // Needs no folder, so the "before" folder that now exists does not get in the way.
  request["protection"] = {{"type", "directOverwrite"}};
  const auto unapplied = invoke("import_account_backup", {{"request", request}});
  ASSERT_TRUE(unapplied.has_value()) << code(unapplied);
  EXPECT_EQ((*unapplied)["presentationProblem"], "settings_system_unavailable");
}

TEST_F(AccountCommandsTest, ABackupOfThisMachineSuggestsTheFoldersThatAreStillThere) {
  // The fixture's table has no discovery commands, and add_source below is one of them.
  add_discovery_commands(table);
  const fs::path kept = home / "kept-skills";
  const fs::path gone = home / "gone-skills";
  const fs::path outside = root.path() / "outside-skills";
  // Two folders lie under home and one beside it. The three exist while they are added and
  // exported, so the backup knows them alike.
  for (const auto& folder : {kept, gone, outside}) {
    fs::create_directories(folder / "greeting");
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before add_source looks at it.
    std::ofstream(folder / "greeting" / "SKILL.md") << "---\nname: greeting\ndescription: Says hello.\n---\nHello.\n";
    const auto added = invoke("add_source", {{"providerId", "local-directory"}, {"input", {{"path", folder.string()}}}});
    ASSERT_TRUE(added.has_value()) << code(added);
  }
  const fs::path backups = root.path() / "backups";
  fs::create_directories(backups);
  ASSERT_TRUE(invoke("export_account_backup", {{"folder", {{"parent", backups.string()}, {"name", "one"}}}}).has_value());
  // Removed after the export and before the preview, so a suggestion has to depend on what is on
  // disk now and not on the backup alone.
  fs::remove_all(gone);

  const auto preview = invoke("preview_account_backup", {{"source", (backups / "one").string()}, {"mappings", json::object()}});
  ASSERT_TRUE(preview.has_value()) << code(preview);
  // Keyed by name, so the order in which the preview lists its sources does not matter.
  std::map<std::string, json> suggested;
  for (const auto& source : (*preview)["sources"]) {
    const auto name = source["name"].get<std::string>();
    if (!name.ends_with("-skills")) continue;  // the built-in skills' source, which its provider places
    // A source without a suggestion is kept as null, so the comparison tells "listed without a
    // suggestion" from "not listed".
    suggested[name] = source.contains("suggestedLocation") ? source["suggestedLocation"] : json();
  }
  EXPECT_EQ(suggested, (std::map<std::string, json>{
                           {"kept-skills", kept.string()}, {"gone-skills", json()}, {"outside-skills", outside.string()}}));
}

TEST_F(AccountCommandsTest, TheBackgroundBridgeKeepsOneThreadAndInvalidatesEveryPage) {
  // Asked twice on purpose: the second call must not start a second background thread.
  ASSERT_TRUE(invoke("ui_contributions").has_value());
  ASSERT_TRUE(invoke("ui_contributions").has_value());
  // The thread needs a moment to start and take its name, so this polls for up to 10 seconds (2000
  // times 5 ms); the expectation after it gives the verdict.
  for (int i = 0; i < 2000 && threads_named("account-sync") != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(threads_named("account-sync"), 1u);

  // The lease gives access to the open runtime, from which the shared pointer for the live bridge
  // is taken.
  auto lease = state->host->lease();
  ASSERT_TRUE(lease.has_value());
  auto runtime = (*lease)->shared_runtime();
  ASSERT_NE(runtime, nullptr);
  // Creates the preferences that the bridge re-applies below. It may apply them itself, so the
  // count is taken after it.
  ASSERT_TRUE(invoke("initialize_settings").has_value());
  const auto applied_before = window.seen(window.applied).size();
  account::background::Events live(*state, window, events, runtime);
  EXPECT_TRUE(live.apply_presentation());
  EXPECT_EQ(window.seen(window.applied).size(), applied_before + 1);
  // A window that refuses the preferences makes the re-application answer false; nothing is
  // thrown.
  window.fail_native = true;
  EXPECT_FALSE(live.apply_presentation());

  // Once the runtime is gone a late re-application touches nothing.
  account::background::Events late(*state, window, events, std::weak_ptr<bootstrap::Runtime>());
  const auto applied_now = window.seen(window.applied).size();
  // False alone could also come from the failing window, so the unchanged count is checked as
  // well.
  EXPECT_FALSE(late.apply_presentation());
  EXPECT_EQ(window.seen(window.applied).size(), applied_now);

  events->take();
  // Publishing works without a runtime: the pages are still told to reload, with the same events
  // in the same order as after a synchronization command.
  late.publish(sync_contracts::SnapshotSyncOwner{at::account_id, at::device_id, service.origin()}, std::nullopt);
  EXPECT_EQ(events->take(), account_data_events);
}

}  // namespace
}  // namespace orvane::desktop
