/*
 * Picks the data and home directories for the shell. Acceptance mode takes both from its own
 * variables and never falls back to the user's real paths; otherwise bootstrap supplies the data
 * directory and the home comes from HOME or the password database.
 */
#include "orvane/desktop/runtime_paths.hpp"
#include "orvane/base/try.hpp"

#include <pwd.h>
#include <unistd.h>

namespace orvane::desktop {

namespace {

std::optional<std::filesystem::path> user_home(const bootstrap::EnvironmentLookup& environment) {
  // An empty HOME counts as unset and falls through to the password entry.
  if (auto home = environment("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::expected<RuntimePaths, ShellError> runtime_paths(const bootstrap::EnvironmentLookup& environment) {
  // Presence alone selects acceptance mode, so even the value "0" does.
  if (!environment("ORVANE_DESKTOP_ACCEPTANCE")) {
    ORVANE_TRY(data, bootstrap::default_data_directory(environment));
    auto home = user_home(environment);
    if (!home) return std::unexpected(std::string("platform home directory is unavailable"));
    return RuntimePaths{std::move(*data), std::move(*home)};
  }
  const auto data = environment("ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR");
  if (!data) return std::unexpected(std::string("acceptance data directory is missing"));
  const auto home = environment("ORVANE_DESKTOP_ACCEPTANCE_HOME");
  if (!home) return std::unexpected(std::string("acceptance home directory is missing"));
  const std::filesystem::path data_path(*data), home_path(*home);
  // An empty value ends here too, since an empty path is not absolute.
  if (!data_path.is_absolute() || !home_path.is_absolute()) {
    return std::unexpected(std::string("acceptance paths must be absolute"));
  }
  return RuntimePaths{data_path, home_path};
}

}  // namespace orvane::desktop
