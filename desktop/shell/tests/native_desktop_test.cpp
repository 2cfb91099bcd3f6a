// The native settings port: main-thread work from workers and from the main thread itself.
#include <gtest/gtest.h>

#include <future>

#include "fake_window.hpp"
#include "orvane/desktop/native_desktop.hpp"

namespace orvane::desktop {
namespace {

// The factory fails if it is called, so these tests show that the settings port works without an
// opened runtime.
std::shared_ptr<RuntimeHost> no_runtime() {
  return std::make_shared<RuntimeHost>([]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
    return std::unexpected(ApiError::simple("internal", "no runtime in this test"));
  });
}

TEST(NativeDesktopTest, AWorkerWaitsForTheMainThreadAndTheMainThreadRunsInPlace) {
  testing::FakeWindow window;
  DesktopState state(no_runtime());
  // The report is stored before the first apply because the preferences below leave the language
  // at its default, and the menus are then chosen from this value.
  state.preferences.with([](PublishedPreferences& published) { published.language = maintenance::ResolvedLanguage::English; });
  NativeDesktop platform(state, window);
  settings_contracts::Preferences preferences;
  preferences.theme = settings_contracts::Theme::Dark;
  // The test thread plays the worker. The call returns after the window has done the step, so the
  // records can be checked right away without polling.
  ASSERT_TRUE(platform.apply(preferences).has_value());
  ASSERT_EQ(window.seen(window.applied).size(), 1u);
  EXPECT_EQ(window.seen(window.applied)[0].theme, settings_contracts::Theme::Dark);
  EXPECT_EQ(window.seen(window.menus_english), std::vector<bool>{true});  // "system" follows the report

  // Called on the main thread, the step must not wait for a task only that thread could run.
  std::promise<bool> done;
  // The call now runs inside a posted task. If it posted a second task and waited, that task would
  // sit behind the one that is waiting, and neither would finish.
  window.post([&] { done.set_value(platform.apply(preferences).has_value()); });
  // The future may be taken after the task has already set the value, because the promise keeps
  // the result.
  auto outcome = done.get_future();
  // The time limit makes a deadlock show up as a failed assertion.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(window.seen(window.applied).size(), 2u);
}

TEST(NativeDesktopTest, AFailedOrDroppedStepIsSystemUnavailableAndAFailureShowsTheWindow) {
  testing::FakeWindow window;
  DesktopState state(no_runtime());
  NativeDesktop platform(state, window);
  window.fail_native = true;
  auto failed = platform.apply({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "settings_system_unavailable");
  EXPECT_EQ(window.seen(window.reveals).size(), 1u);

  // A dropped task will never report back, so the waiting caller must be released with an error
  // instead of blocking for ever.
  window.drop_posts = true;
  auto dropped = platform.apply({});
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().code(), "settings_system_unavailable");
}

TEST(NativeDesktopTest, PublishingCopiesThePreferencesTheWindowActsOn) {
  testing::FakeWindow window;
  DesktopState state(no_runtime());
  NativeDesktop platform(state, window);
  settings_contracts::Preferences preferences;
  preferences.revision = 7;
  preferences.keep_running = false;
  platform.publish_preferences(preferences);
  // The close policy overwrites keep_running in the copy published just before: it was false,
  // becomes true, and revision 7 stays. The order matters, since publishing the preferences last
  // would bring false back.
  platform.publish_window_close_policy(true);
  const auto published = state.preferences.with([](PublishedPreferences& copy) { return copy.preferences; });
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->revision, 7u);
  EXPECT_TRUE(published->keep_running);
  // Without a configuration folder there is no login item to read.
  EXPECT_EQ(platform.login_enabled().error().code(), "settings_system_unavailable");
}

}  // namespace
}  // namespace orvane::desktop
