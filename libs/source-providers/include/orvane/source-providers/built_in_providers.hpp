#pragma once
// The three source providers that exist without any extension, built once while the runtime is
// composed and then shared by every source operation: the agents' own skill directories, local
// folders the user names, and the projects of the agents' history. Each is held by the source
// registry under its descriptor's id; its `key` ("source-provider." and the id) labels it in the
// runtime's list beside the extension-backed providers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent-contracts/history_locator.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/source-providers/agent_filesystem_provider.hpp"

namespace orvane::source_providers {

struct BuiltInSourceProvider {
  std::string key;  // "source-provider.<id>"
  source_contracts::SourceProviderId id;
  std::shared_ptr<source_contracts::SourceProviderCapability> provider;
};

// Always three, in this order: "agent-filesystem" (over the loaded agents), "local-directory",
// "project-history" (over the history locators, in the order given, with the frozen agent ids
// and the frozen saved locators). A home that cannot be resolved canonically is used as given.
// The local folders provider refuses the data directory, folders inside it and folders that
// contain it.
std::vector<BuiltInSourceProvider> built_in_source_providers(
    const std::filesystem::path& home,
    std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>> history_locators, LoadedAgents agents,
    const std::vector<std::string>& frozen_agent_ids, const std::vector<std::string>& frozen_locators,
    std::optional<std::filesystem::path> data_dir = std::nullopt);

}  // namespace orvane::source_providers
