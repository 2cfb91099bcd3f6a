/*
 * Builds the three built-in providers in a fixed order (agent directories, local directories,
 * project history) and returns each with its own id and a name made by prefixing that id.
 */
#include "orvane/source-providers/built_in_providers.hpp"

#include <set>

#include "orvane/source-providers/local_directory_provider.hpp"
#include "project_history_provider.hpp"

namespace orvane::source_providers {

std::vector<BuiltInSourceProvider> built_in_source_providers(
    const std::filesystem::path& home,
    std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>> history_locators, LoadedAgents agents,
    const std::vector<std::string>& frozen_agent_ids, const std::vector<std::string>& frozen_locators,
    std::optional<std::filesystem::path> data_dir) {
  std::vector<std::shared_ptr<source_contracts::SourceProviderCapability>> providers;
  providers.push_back(std::make_shared<AgentFilesystemProvider>(home, std::move(agents)));
  providers.push_back(std::make_shared<LocalDirectoryProvider>(home, std::move(data_dir)));
  providers.push_back(std::make_shared<ProjectHistoryProvider>(
      home, std::make_shared<const HistoryLocatorSet>(std::move(history_locators)),
      std::set<std::string>(frozen_agent_ids.begin(), frozen_agent_ids.end()),
      std::set<std::string>(frozen_locators.begin(), frozen_locators.end())));

  std::vector<BuiltInSourceProvider> built_in;
  for (auto& provider : providers) {
    // The id is taken before the provider is moved away. Below, the name is built before the id is
    // moved, which holds because a braced list is evaluated from left to right.
    auto id = provider->descriptor().id;
    built_in.push_back({"source-provider." + id.text(), std::move(id), std::move(provider)});
  }
  return built_in;
}

}  // namespace orvane::source_providers
