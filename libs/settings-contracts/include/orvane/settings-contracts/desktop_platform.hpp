#pragma once
// The desktop's native settings, as the settings service drives them: the login item, and the
// tray, language and window behaviour that follow the effective preferences. A shared handle;
// the desktop moves native work onto its main thread itself.

#include <expected>

#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/settings-contracts/settings_error.hpp"

namespace orvane::settings_contracts {

class DesktopPlatform {
public:
  virtual ~DesktopPlatform() = default;

  // Whether the application starts at login ("settings_system_unavailable" when unreadable).
  virtual std::expected<bool, SettingsError> login_enabled() = 0;
  virtual std::expected<void, SettingsError> set_login_enabled(bool enabled) = 0;
  // Makes the desktop follow the given effective preferences.
  virtual std::expected<void, SettingsError> apply(const Preferences& preferences) = 0;
  // The `keepRunning` value used when the window is closed.
  virtual void publish_window_close_policy(bool keep_running) = 0;
  // The last applied effective preferences.
  virtual void publish_preferences(const Preferences& preferences) = 0;
};

}  // namespace orvane::settings_contracts
