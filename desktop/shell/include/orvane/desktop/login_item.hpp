#pragma once
// Starting the application at login: an XDG autostart entry, `<bundle id>.desktop` in
// `$XDG_CONFIG_HOME/autostart` (else `~/.config/autostart`), whose Exec line runs this program
// with "--login-startup". The entry is written atomically and removed to turn it off.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/bootstrap/product.hpp"
#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

class LoginItem {
public:
  LoginItem(std::filesystem::path entry, std::filesystem::path program)
      : entry_(std::move(entry)), program_(std::move(program)) {}
  // The entry for this user and program; "" when no configuration folder can be named.
  static std::expected<LoginItem, ShellError> for_user(const bootstrap::EnvironmentLookup& environment,
                                                        std::string_view bundle_identifier,
                                                        std::filesystem::path program);

  std::expected<bool, ShellError> enabled() const;
  std::expected<void, ShellError> set_enabled(bool enabled) const;

  const std::filesystem::path& entry() const { return entry_; }
  // The entry's text.
  std::string desktop_entry(std::string_view name) const;

private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

// The Exec value for the program and its arguments: each argument quoted where the desktop
// entry format asks for it, then escaped as a string value.
std::string exec_value(const std::vector<std::string>& arguments);

}  // namespace orvane::desktop
