/*
 * Builds a working discovery feature over a caller's data directory and hands it back with the
 * storage and operation store beneath it, so a test can compare what the feature answers with what
 * is recorded. Storage is opened first, then the control, then the provider registry, and the
 * feature last because its ports take all of them. A refused storage or registry ends the build
 * with its message as a plain string.
 */
#pragma once
// The discovery feature as the runtime assembles it over one data directory: the real storage
// (records, removal, guards, library), `RefreshCancellation` as the operation control and as the
// registry's coordinator. Shared by the tests and the second process they run.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "refresh_cancellation.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/persistence/state/discovery_mutation_coordinator.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/persistence/state/source_removal.hpp"
#include "storage_waits.hpp"

namespace orvane::bootstrap::testing {

// Drops both kinds of event; tests read results from the feature or the store instead.
class SilentEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

struct AssembledDiscovery {
  persistence::state::ManagedStorage storage;
  std::shared_ptr<persistence::state::source_operations::SourceOperationStore> operations;
  // Empty until every port exists; an assembly returned without an error has it set.
  std::optional<discovery::feature::DiscoveryFeature> feature;
};

inline std::expected<AssembledDiscovery, std::string> assemble_discovery(
    const std::filesystem::path& data, std::vector<std::shared_ptr<source_contracts::SourceProviderCapability>> providers,
    std::chrono::milliseconds monitor_interval = std::chrono::milliseconds(5)) {
  auto storage = persistence::state::ManagedStorage::open_with_process(data, nullptr, short_waits());
  if (!storage) return std::unexpected(std::string(storage.error().message()));
  // One control object serves both the registry and the feature's control port, so a provider
  // taken through either goes through the same object.
  auto control = std::make_shared<RefreshCancellation>(data, monitor_interval);
  std::vector<std::pair<source_contracts::SourceProviderId, discovery::SourceProviderRegistry::Provider>> bound;
  // Each provider is bound under the id in its own descriptor, so the pointers must not be null.
  for (auto& provider : providers) bound.emplace_back(provider->descriptor().id, provider);
  auto registry = discovery::SourceProviderRegistry::create(std::move(bound), control);
  if (!registry) return std::unexpected(registry.error().message());

  // The storage handle is copied, not moved, because the stores below are still built from it.
  AssembledDiscovery assembled{*storage, std::make_shared<persistence::state::source_operations::SourceOperationStore>(*storage),
                               std::nullopt};
  auto state = std::make_shared<persistence::state::discovery_repository::DiscoveryStore>(*storage);
  assembled.feature.emplace(discovery::feature::DiscoveryPorts{
      .discovery_state = state,
      .operations = assembled.operations,
      .library = std::make_shared<catalog::service::LibraryService>(persistence::lifecycle::library::library_service(*storage)),
      .removal = std::make_shared<persistence::state::source_removal::SourceRemovalStore>(*storage),
      .providers = std::move(*registry),
      .mutations = std::make_shared<persistence::state::StorageDiscoveryMutationCoordinator>(*storage),
      .control = control,
      .events = std::make_shared<SilentEvents>(),
  });
  return assembled;
}

}  // namespace orvane::bootstrap::testing
