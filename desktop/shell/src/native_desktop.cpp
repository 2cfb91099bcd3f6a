/*
 * Carries settings out on the desktop: the login item, the native side of the window, and the
 * published copy of the preferences. Failures inside NativeDesktop are all reported as
 * system_unavailable, so the caller doesn't learn the cause. apply moves its work to the main
 * thread and uses the result, while the publish methods only update shared state.
 */
#include "orvane/desktop/native_desktop.hpp"

namespace orvane::desktop {
namespace {

using settings_contracts::SettingsError;

std::unexpected<SettingsError> system_unavailable() {
  return std::unexpected(SettingsError::system_unavailable());
}

}  // namespace

std::expected<bool, SettingsError> NativeDesktop::login_enabled() {
  if (!state_.settings.login_item) return system_unavailable();
  auto enabled = state_.settings.login_item->enabled();
  if (!enabled) return system_unavailable();
  return *enabled;
}

std::expected<void, SettingsError> NativeDesktop::set_login_enabled(bool enabled) {
  if (!state_.settings.login_item) return system_unavailable();
  if (!state_.settings.login_item->set_enabled(enabled)) return system_unavailable();
  return {};
}

std::expected<void, SettingsError> NativeDesktop::apply(const settings_contracts::Preferences& preferences) {
  // The closure has its own copy of the preferences, so it doesn't depend on the caller's
  // reference.
  auto applied = run_on_main_thread<bool>(window_, [this, preferences]() -> bool {
    const auto resolved =
        state_.preferences.with([](PublishedPreferences& published) { return published.language; });
    const bool english = maintenance::menu_in_english(
        preferences.language, resolved.value_or(maintenance::ResolvedLanguage::Chinese));
    // When the published language can't be read, apply_native is skipped; the Chinese fallback
    // above only fills the argument. Either failure reveals the window.
    if (!resolved || !window_.apply_native(preferences, english)) {
      window_.reveal_window();
      return false;
    }
    return true;
  });
  // Two failures meet here: the task gave no result, or it answered false.
  if (!applied || !*applied) return system_unavailable();
  return {};
}

void NativeDesktop::publish_window_close_policy(bool keep_running) {
  // Changes this one field and leaves the other published preferences alone.
  state_.preferences.with_anyway([&](PublishedPreferences& published) { published.preferences.keep_running = keep_running; });
}

void NativeDesktop::publish_preferences(const settings_contracts::Preferences& preferences) {
  state_.preferences.with_anyway([&](PublishedPreferences& published) { published.preferences = preferences; });
}

std::expected<void, ShellError> apply_saved_preferences(bootstrap::Runtime& runtime, DesktopState& state,
                                                         WindowActions& window) {
  // The platform object lives only for this call, so initialize_settings must not keep a reference
  // to it.
  NativeDesktop platform(state, window);
  auto initialized = runtime.initialize_settings(platform);
  if (!initialized) return std::unexpected(std::string(initialized.error().code()));
  return {};
}

}  // namespace orvane::desktop
