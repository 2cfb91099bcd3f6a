#pragma once
// The runtime's openers of places outside the program: a source's web address in the browser,
// a source folder in the file manager, and a library skill's location shown selected there.
// Each holds the runtime's process runner, so that shutdown waits for what they started.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/skills/skills_feature.hpp"

namespace orvane::bootstrap {

// Both source openers of the discovery feature; a failure is the runner's message.
class HostSourceLocationOpener final : public discovery::feature::SourceBrowserOpener,
                                       public discovery::feature::SourceDirectoryOpener {
public:
  explicit HostSourceLocationOpener(host_services::HostProcess process) : process_(std::move(process)) {}

  std::expected<void, discovery::DiscoveryError> open(std::string_view address) override;
  std::expected<void, discovery::DiscoveryError> open(const std::filesystem::path& directory) override;

private:
  host_services::HostProcess process_;
};

// The skills feature's revealer; a failure is the runner's code ("reveal_failed", ...).
class HostSkillLocationRevealer final : public skills::SkillLocationRevealer {
public:
  explicit HostSkillLocationRevealer(host_services::HostProcess process) : process_(std::move(process)) {}

  std::expected<void, skills::RevealError> reveal(const std::filesystem::path& path) override;

private:
  host_services::HostProcess process_;
};

}  // namespace orvane::bootstrap
