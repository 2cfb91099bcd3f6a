#include "host_openers.hpp"

namespace orvane::bootstrap {

std::expected<void, discovery::DiscoveryError> HostSourceLocationOpener::open(std::string_view address) {
  auto opened = process_.open_browser(address);
  if (!opened) return std::unexpected(discovery::DiscoveryError::of(opened.error()));
  return {};
}

std::expected<void, discovery::DiscoveryError> HostSourceLocationOpener::open(const std::filesystem::path& directory) {
  auto opened = process_.open_directory(directory);
  if (!opened) return std::unexpected(discovery::DiscoveryError::of(opened.error()));
  return {};
}

std::expected<void, skills::RevealError> HostSkillLocationRevealer::reveal(const std::filesystem::path& path) {
  auto revealed = process_.reveal_path(path);
  if (!revealed) return std::unexpected(skills::RevealError(std::string(revealed.error().code())));
  return {};
}

}  // namespace orvane::bootstrap
