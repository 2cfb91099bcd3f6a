/*
 * Hands each request to the process runner and turns its failure into the error type of the
 * feature that asked.
 */
#include "host_openers.hpp"
#include "orvane/base/try.hpp"

namespace orvane::bootstrap {

std::expected<void, discovery::DiscoveryError> HostSourceLocationOpener::open(std::string_view address) {
  // The value of a successful start is not used; a failure leaves the function here as a
  // DiscoveryError.
  ORVANE_TRY(opened, process_.open_browser(address));
  return {};
}

std::expected<void, discovery::DiscoveryError> HostSourceLocationOpener::open(const std::filesystem::path& directory) {
  ORVANE_TRY(opened, process_.open_directory(directory));
  return {};
}

std::expected<void, skills::RevealError> HostSkillLocationRevealer::reveal(const std::filesystem::path& path) {
  auto revealed = process_.reveal_path(path);
  // Keeps the runner's code alone, so its message does not reach the skills feature.
  if (!revealed) return std::unexpected(skills::RevealError(std::string(revealed.error().code())));
  return {};
}

}  // namespace orvane::bootstrap
