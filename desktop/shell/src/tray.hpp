#pragma once
// The tray icon "main-tray": open the main window, open the settings, quit. Its labels follow
// the menus' language. Main thread only; it belongs to the application and outlives every
// preferences change (a change re-labels it, or removes it when the tray is turned off).

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/temporary_directory.hpp"
#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

struct TrayActions {
  std::function<void()> open_main;
  std::function<void()> open_settings;
  std::function<void()> quit;
};

class Tray {
public:
  explicit Tray(TrayActions actions) : actions_(std::move(actions)) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Creates the tray with its menu in the language, or gives an existing one a new menu.
  std::expected<void, ShellError> show(bool english);
  // Re-labels the menu of a tray that exists; nothing otherwise.
  std::expected<void, ShellError> relabel(bool english);
  void remove();
  // Removes the tray and the icon's folder: the application calls it as it ends, since the
  // application itself is never destroyed.
  void release();
  bool shown() const { return indicator_ != nullptr; }

private:
  void* new_menu(bool english);

  TrayActions actions_;
  void* indicator_ = nullptr;  // AppIndicator
  // Held while the tray lives; one a killed desktop left is removed by the next start's.
  std::optional<base::TemporaryDirectory> icon_folder_;
};

}  // namespace orvane::desktop
