/*
 * Turns a source's portable locator into a folder path to offer on this machine, or nullopt.
 * Home-relative locators resolve under the given home; absolute ones count only when their
 * platform is local and the folder exists.
 */
#include "orvane/desktop/backup_locations.hpp"

#include <system_error>
#include <variant>

namespace orvane::desktop {

namespace {
constexpr std::string_view agent_provider = "agent-filesystem";

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}
}  // namespace

std::optional<std::string> suggested_source_location(const source_contracts::SourceObject& source,
                                                     const std::filesystem::path& home) {
  using Locator = source_contracts::PortableLocator;
  if (const auto* relative = std::get_if<Locator::HomeRelative>(&source.locator.value)) {
    // Joining an empty path would add a trailing separator, giving /home/a/ instead of /home/a.
    const auto path = relative->path.empty() ? home : home / relative->path;
    // The agent provider's path is returned even when no folder exists there.
    if (source.provider_id == agent_provider || is_folder(path)) return path.string();
    return std::nullopt;
  }
  if (const auto* absolute = std::get_if<Locator::OriginalAbsolute>(&source.locator.value)) {
    if (source_contracts::is_local_platform(absolute->platform) && is_folder(absolute->path)) return absolute->path;
  }
  return std::nullopt;
}

}  // namespace orvane::desktop
