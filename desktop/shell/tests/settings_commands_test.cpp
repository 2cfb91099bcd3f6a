// The start-up, settings and application commands over a real runtime in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_calls.hpp"
#include "fake_window.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/settings_commands.hpp"
#include "orvane/desktop/startup_commands.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::desktop {
namespace {

// Each test gets its own folder, window, state and command table. The runtime is opened lazily by
// the host's factory, so a test that does not initialise the settings runs without one.
class DesktopCommandsTest : public ::testing::Test {
protected:
  // Declared first so that it is destroyed last, after the state and the window that may still use
  // files in it.
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-desktop-commands-");
  testing::FakeWindow window;
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  // Read when the factory runs, not during set-up, so a test can still set it before its first
  // initialisation.
  std::optional<ApiError> opening_failure;
  std::unique_ptr<DesktopState> state;
  CommandTable table;

  void SetUp() override {
    std::filesystem::create_directories(root.path() / "home");
    state = std::make_unique<DesktopState>(std::make_shared<RuntimeHost>(
        [this]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
          if (opening_failure) return std::unexpected(*opening_failure);
          bootstrap::RuntimeOptions options;
          // Short limits keep a blocked store from holding up a test for long.
          options.storage.lock_wait_limit = std::chrono::milliseconds(50);
          options.storage.busy_timeout = std::chrono::milliseconds(50);
          auto opened = bootstrap::Runtime::open_with_source_operation_events(
              root.path() / "data", root.path() / "home", std::make_shared<testing::SilentSourceEvents>(), options);
          if (!opened) return std::unexpected(ApiError::from_runtime(opened.error()));
          return hosted(std::move(*opened));
        }));
    // Points the login item into the temporary folder, so changing the setting does not touch the
    // user's own autostart entries.
    state->settings.login_item = LoginItem(root.path() / "autostart" / "app.desktop", "/usr/bin/true");
    state->settings.product_name = "Orvane";
    state->settings.version = "1.2.0";
    add_settings_commands(table);
    add_startup_commands(table);
  }
  // Asks for the shutdown, then polls for up to 3000 x 10 ms, about thirty seconds, before letting
  // go of the runtime. This has to happen before the members are destroyed, because the folder
  // with the runtime's data is removed then.
  void TearDown() override {
    state->host->request_shutdown();
    for (int i = 0; i < 3000 && !state->host->shutdown_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state->host->release();
  }

  // Sends a command through the table with the fixture's state, window and event recorder.
  // Commands without arguments get an empty object rather than null.
  Reply invoke(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    return testing::invoke_command(table, *state, window, events, name, std::move(arguments));
  }

  static std::string code(const Reply& reply) {
    return testing::reply_code(reply);
  }
};

TEST_F(DesktopCommandsTest, BeforeTheRuntimeIsOpenOnlyTheHostsOwnCommandsAnswer) {
  for (const char* name : {"git_startup_snapshot", "initialize_git_startup", "skip_git_startup", "settings_snapshot",
                           "desktop_presentation_context", "check_updates"}) {
    EXPECT_EQ(code(invoke(name)), "runtime_initializing") << name;
  }
  const auto product = invoke("product_information");
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ((*product)["platform"], "linux");
  EXPECT_EQ((*product)["version"], "1.2.0");
  // Arguments are checked before the runtime is looked up, so a missing key is reported even
  // though no runtime is open.
  EXPECT_EQ(code(invoke("install_recommended_git")), "invalid args `reference` for command `install_recommended_git`: "
                                                     "command install_recommended_git missing required key reference");
}

TEST_F(DesktopCommandsTest, InitialisingOpensTheRuntimeAppliesThePreferencesAndRecordsTheStage) {
  const auto snapshot = invoke("initialize_settings");
  ASSERT_TRUE(snapshot.has_value()) << code(snapshot);
  EXPECT_EQ((*snapshot)["preferences"]["theme"], "system");
  // False because the autostart file does not exist yet.
  EXPECT_EQ((*snapshot)["loginEnabled"], false);
  EXPECT_EQ(window.seen(window.stages), std::vector<std::string>{"runtime_ready"});
  EXPECT_EQ(window.seen(window.applied).size(), 1u);
  EXPECT_TRUE(state->initialization_started.load());

  // Two contributions calls start one forwarding and answer the same.
  const auto first = invoke("ui_contributions");
  const auto second = invoke("ui_contributions");
  ASSERT_TRUE(first.has_value()) << code(first);
  EXPECT_EQ(first->dump(), R"({"startup":["git-install"],"pages":[]})");
  EXPECT_EQ(*first, *second);
  // The gate's first check is forwarded as "startup://git".
  ASSERT_TRUE(invoke("initialize_git_startup").has_value());
  // The check is forwarded in the background and may arrive after the reply, so this waits up to
  // about thirty seconds for the event.
  for (int i = 0; i < 3000; ++i) {
    const auto names = events->names();
    if (std::find(names.begin(), names.end(), "startup://git") != names.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto names = events->names();
  // At least one, since further states of the check may be forwarded too.
  EXPECT_EQ(std::count(names.begin(), names.end(), "startup://git") >= 1, true);
}

TEST_F(DesktopCommandsTest, AChangeIsAppliedAndInvalidatesOnlyAfterSuccess) {
  ASSERT_TRUE(invoke("initialize_settings").has_value());
  // The JSON library turns a braced list of pairs that start with a string into an object, so this
  // is {"change": {"setting": "theme", "value": "dark"}}.
  const auto changed = invoke("change_setting", {{"change", {{"setting", "theme"}, {"value", "dark"}}}});
  ASSERT_TRUE(changed.has_value()) << code(changed);
  // The last record is the one to check, because initialising has already applied the preferences
  // once.
  EXPECT_EQ(window.seen(window.applied).back().theme, settings_contracts::Theme::Dark);
  // The list holds this single event, so initialising the settings sent none of its own.
  EXPECT_EQ(events->names(), std::vector<std::string>{"settings://invalidated"});

  const auto refused = invoke("change_setting", {{"change", {{"setting", "theme"}, {"value", "purple"}}}});
  EXPECT_FALSE(refused.has_value());
  // Still one event: a refused value must not make listeners reload unchanged settings.
  EXPECT_EQ(events->names().size(), 1u);

  // The login item is the autostart entry.
  ASSERT_TRUE(invoke("change_setting", {{"change", {{"setting", "loginEnabled"}, {"value", true}}}}).has_value());
  EXPECT_TRUE(std::filesystem::exists(root.path() / "autostart" / "app.desktop"));
}

TEST_F(DesktopCommandsTest, ALanguageReportCountsOnlyForThePublishedRevision) {
  ASSERT_TRUE(invoke("initialize_settings").has_value());
  const auto revision = state->preferences.with([](PublishedPreferences& published) { return published.preferences.revision; });
  ASSERT_TRUE(revision.has_value());
  // Initialising may already have set the menus, so the count is compared with this starting point
  // rather than with zero.
  const auto menus_before = window.seen(window.menus_english).size();
  // A report for another revision is accepted but has no effect. It is not an error, since the
  // page may simply have reported against settings that have changed meanwhile.
  ASSERT_TRUE(invoke("sync_desktop_language", {{"language", "en"}, {"revision", *revision + 1}}).has_value());
  EXPECT_EQ(window.seen(window.menus_english).size(), menus_before);
  ASSERT_TRUE(invoke("sync_desktop_language", {{"language", "en"}, {"revision", *revision}}).has_value());
  EXPECT_EQ(window.seen(window.menus_english).back(), true);
  EXPECT_EQ(state->preferences.with([](PublishedPreferences& published) { return published.language; }),
            maintenance::ResolvedLanguage::English);
  // An unknown language fails while the arguments are read, before the revision matters.
  EXPECT_EQ(code(invoke("sync_desktop_language", {{"language", "fr"}, {"revision", 0}})).starts_with("invalid args"),
            true);
}

TEST_F(DesktopCommandsTest, AFailedOpeningShowsTheWindowAndRecordsTheFailure) {
  opening_failure = ApiError::simple("unsupported_state", "unsupported_state");
  EXPECT_EQ(code(invoke("initialize_settings")), "unsupported_state");
  // The failure is the sole stage recorded, so "runtime_ready" was not reported on the way.
  EXPECT_EQ(window.seen(window.stages), std::vector<std::string>{"failed"});
  EXPECT_TRUE(state->interface_settled.load());
  // The window may be shown after the reply has returned, so this polls for up to 3000 x 5 ms,
  // about fifteen seconds.
  for (int i = 0; i < 3000 && window.seen(window.reveals).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(window.seen(window.reveals).size(), 1u);
  // The stored error answers every later command that needs the runtime.
  EXPECT_EQ(code(invoke("ui_contributions")), "unsupported_state");
  EXPECT_EQ(code(invoke("git_startup_snapshot")), "unsupported_state");
}

TEST_F(DesktopCommandsTest, TheFeedbackLinkNeedsTheSupportAddress) {
  // The feedback target inside the JSON and the support address next to it start out equal, which
  // the link requires. No runtime is opened in this test, so these commands work from the settings
  // alone.
  state->settings.product = {R"({"maintenance": {"feedback": "mailto:help@example.com"}})", "mailto:help@example.com",
                             "https://example.com", ""};
  ASSERT_TRUE(invoke("open_maintenance", {{"target", "feedback"}}).has_value());
  ASSERT_EQ(window.seen(window.opened).size(), 1u);
  // The subject starts with the bytes of the Chinese opening bracket, because no language has been
  // reported and the menus are not in English.
  EXPECT_TRUE(window.seen(window.opened)[0].starts_with("mailto:help@example.com?subject=%E3%80%90"));
  // Changes the support address alone. The JSON still names the old target, so the two differ by
  // one character and the link is refused.
  state->settings.product.support_mail = "mailto:help@example.con";
  EXPECT_EQ(code(invoke("open_maintenance", {{"target", "feedback"}})), "maintenance_unavailable");
  EXPECT_EQ(code(invoke("open_maintenance", {{"target", "website"}})).starts_with("invalid args"), true);
  ASSERT_TRUE(invoke("open_update_website").has_value());
  // The address was set without a path and is opened in its normal form, with a closing slash.
  EXPECT_EQ(window.seen(window.opened).back(), "https://example.com/");
}

TEST_F(DesktopCommandsTest, UsageEventsLeaveOnlyWhileConsentIsGranted) {
  host_services::testing::HttpsTestServer collector;
  collector.set_handler([](const auto&) { return host_services::testing::HttpResponse::json(204, ""); });
  // The collector's certificate authority is passed along with its address, so that the HTTPS
  // connection to the local server can be verified.
  state->settings.usage = {collector.url("/collect"), collector.ca_pem()};
  const auto record = [&](const char* name) {
    return invoke("record_usage_event", {{"name", name}, {"params", {{"page", "skills"}, {"count", 2}, {"first", true}}}});
  };
  // Writes straight into the published copy, which is what the usage command consults, without
  // going through a settings change.
  const auto consent = [&](settings_contracts::AnalyticsConsent value) {
    state->preferences.with([&](PublishedPreferences& published) { published.preferences.analytics_consent = value; });
  };
  // The caller gets a success even when consent holds the event back, so the page needs no special
  // case for it. The request count below shows that nothing was sent.
  ASSERT_TRUE(record("undecided").has_value());
  consent(settings_contracts::AnalyticsConsent::Denied);
  ASSERT_TRUE(record("denied").has_value());
  consent(settings_contracts::AnalyticsConsent::Granted);
  ASSERT_TRUE(record("granted").has_value());
  // Read without waiting, so the sending must be finished by the time the command replies. Three
  // events were recorded and one arrived.
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Comparing parsed JSON ignores key order but still demands that the body holds nothing besides
  // the name and the parameters.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body),
            (nlohmann::json{{"name", "granted"}, {"params", {{"page", "skills"}, {"count", 2}, {"first", true}}}}));
  // Nested parameters are refused before anything is sent.
  EXPECT_FALSE(invoke("record_usage_event", {{"name", "x"}, {"params", {{"nested", {{"a", 1}}}}}}).has_value());
  EXPECT_EQ(collector.requests().size(), 1u);
}

}  // namespace
}  // namespace orvane::desktop
