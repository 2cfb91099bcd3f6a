#pragma once
// The discovery feature's exclusive sections over the storage: a guard holds the mutation lock
// after the scope of the candidates (or of the whole source) was checked against every
// unfinished journal row. Releasing the guard releases the lock.

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::persistence::state {

// "state_incomplete", "busy" (retryable), "unsupported_state" or "state_failed", with the
// error's display text as message.
sources::DiscoveryMutationError mutation_error(const StateError& error);

class StorageDiscoveryMutationCoordinator final : public sources::DiscoveryMutationCoordinator {
public:
  explicit StorageDiscoveryMutationCoordinator(ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<std::unique_ptr<sources::DiscoveryMutationGuard>, sources::DiscoveryMutationError> acquire_candidates(
      const std::vector<std::string>& item_ids) override;
  std::expected<std::unique_ptr<sources::DiscoveryMutationGuard>, sources::DiscoveryMutationError> acquire_source(
      std::string_view source_id) override;

private:
  ManagedStorage storage_;
};

}  // namespace orvane::persistence::state
