#pragma once
// The desktop's native settings as the settings service drives them: the login item (an XDG
// autostart entry), theme, tray and menu language (on the main thread), and the copy of the
// effective preferences that the close handler, the language step and the links read.

#include "orvane/desktop/commands.hpp"
#include "orvane/desktop/shell_error.hpp"
#include "orvane/settings-contracts/desktop_platform.hpp"

namespace orvane::desktop {

class NativeDesktop final : public settings_contracts::DesktopPlatform {
public:
  NativeDesktop(DesktopState& state, WindowActions& window) : state_(state), window_(window) {}

  std::expected<bool, settings_contracts::SettingsError> login_enabled() override;
  std::expected<void, settings_contracts::SettingsError> set_login_enabled(bool enabled) override;
  // Blocks until the main thread has applied them; on the main thread itself, runs in place. A
  // failed step reveals the window, so that the user is not left without one.
  std::expected<void, settings_contracts::SettingsError> apply(const settings_contracts::Preferences& preferences) override;
  void publish_window_close_policy(bool keep_running) override;
  void publish_preferences(const settings_contracts::Preferences& preferences) override;

private:
  DesktopState& state_;
  WindowActions& window_;
};

// Re-applies the saved preferences after local data was replaced; the failure's public code.
std::expected<void, ShellError> apply_saved_preferences(bootstrap::Runtime& runtime, DesktopState& state,
                                                         WindowActions& window);

}  // namespace orvane::desktop
