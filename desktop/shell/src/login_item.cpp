/*
 * Switches start at login on and off through a desktop entry in the user's autostart folder. The
 * file is the only state: for_user works out its path, enabled looks whether it exists, and
 * set_enabled writes or removes it. The program path passes through two layers of escaping, first
 * as an Exec argument and then as a string value.
 */
#include "orvane/desktop/login_item.hpp"
#include "orvane/base/try.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/file_system.hpp"

namespace orvane::desktop {
namespace {

// The percent sign is absent because doubling it works without quotes.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

// One argument of an Exec key: quoted when it holds a reserved character, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes; a literal percent sign is doubled.
std::string exec_argument(std::string_view argument) {
  std::string text;
  // An empty argument must be written as a pair of quotes, or it would vanish from the line.
  const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  if (quote) text.push_back('"');
  for (const char c : argument) {
    if (c == '%') {
      text += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) text.push_back('\\');
    text.push_back(c);
  }
  if (quote) text.push_back('"');
  return text;
}

// A string value of a desktop entry: backslashes and line breaks escaped.
std::string string_value(std::string_view text) {
  std::string value;
  for (const char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else if (c == '\t') {
      value += "\\t";
    } else if (c == '\r') {
      value += "\\r";
    } else {
      value.push_back(c);
    }
  }
  return value;
}

}  // namespace

// The order of the layers matters. The argument a$b first becomes "a\$b", quotes included, and
// then "a\\$b", since a reader undoes the string layer before it splits the arguments.
std::string exec_value(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    line += exec_argument(argument);
  }
  return string_value(line);
}

// A relative XDG_CONFIG_HOME is passed over like a missing one. With HOME=/home/u and the
// identifier app.id, the entry is /home/u/.config/autostart/app.id.desktop. Without an absolute
// path in either variable there is no login item.
std::expected<LoginItem, ShellError> LoginItem::for_user(const bootstrap::EnvironmentLookup& environment,
                                                          std::string_view bundle_identifier,
                                                          std::filesystem::path program) {
  std::filesystem::path config;
  if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    config = *xdg;
  } else if (auto home = environment("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return std::unexpected(std::string("no configuration folder"));
  }
  return LoginItem(config / "autostart" / (std::string(bundle_identifier) + ".desktop"), std::move(program));
}

std::expected<bool, ShellError> LoginItem::enabled() const {
  std::error_code error;
  // Only the presence of a regular file counts; its content isn't read. A missing entry is the
  // answer false, while other failures are errors.
  const bool present = std::filesystem::is_regular_file(entry_, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected(base::caused_by(ShellError(error.message()), error));
  return present;
}

std::string LoginItem::desktop_entry(std::string_view name) const {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  // Escaping keeps a line break in the name from ending the value and starting a new key.
  text += "Name=" + string_value(name) + "\n";
  text += "Exec=" + exec_value({program_.string(), "--login-startup"}) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

std::expected<void, ShellError> LoginItem::set_enabled(bool enabled) const {
  const base::FileSystem& files = *base::real_file_system();
  if (!enabled) {
    // As remove(3) does: an empty folder in the entry's place goes too, and absence is fine.
    auto removed = files.unlinkat(AT_FDCWD, entry_, 0);
    // A folder that isn't empty still fails here, and that error is returned.
    if (!removed && removed.error().value() == EISDIR) removed = files.unlinkat(AT_FDCWD, entry_, AT_REMOVEDIR);
    // Accepting ENOENT lets the item be switched off twice without an error.
    if (!removed && removed.error().value() != ENOENT)
      return std::unexpected(base::caused_by(ShellError(removed.error().message()), removed.error()));
    return {};
  }
  // ~/.config may be a link the user made.
  if (auto made = files.create_directories_through_links(entry_.parent_path()); !made)
    return std::unexpected(base::caused_by(ShellError(made.error().message()), made.error()));
  // The atomic write keeps a login from reading a half-written entry; a failure is returned to the
  // caller.
  ORVANE_TRY(written, base::write_file_atomically(entry_, desktop_entry(bootstrap::product().display_name)));
  return {};
}

}  // namespace orvane::desktop
