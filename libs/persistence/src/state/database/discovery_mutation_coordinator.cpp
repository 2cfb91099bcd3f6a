/*
 * Hands the storage's mutation guards to callers that know only the `sources` interfaces. Both
 * acquire calls go through `wrap`, which turns a granted guard into an object behind the interface
 * and a refusal into the interface's own error type.
 */
#include "orvane/persistence/state/discovery_mutation_coordinator.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {
namespace {

class HeldMutation final : public sources::DiscoveryMutationGuard {
public:
  explicit HeldMutation(MutationGuard guard) : guard_(std::move(guard)) {}

private:
  // Nothing reads it: it is held only so that it ends with the object the caller owns.
  MutationGuard guard_;
};

std::expected<std::unique_ptr<sources::DiscoveryMutationGuard>, sources::DiscoveryMutationError> wrap(
    std::expected<MutationGuard, StateError> acquired) {
  if (!acquired) return std::unexpected(mutation_error(acquired.error()));
  return std::make_unique<HeldMutation>(std::move(*acquired));
}

}  // namespace

// Code and message are copied into new strings, so the result does not depend on how long `error`
// lives.
sources::DiscoveryMutationError mutation_error(const StateError& error) {
  return sources::DiscoveryMutationError(std::string(error.code()), std::string(error.message()), error.retryable());
}

std::expected<std::unique_ptr<sources::DiscoveryMutationGuard>, sources::DiscoveryMutationError>
StorageDiscoveryMutationCoordinator::acquire_candidates(const std::vector<std::string>& item_ids) {
  return wrap(storage_.acquire_candidate_mutation(item_ids));
}

std::expected<std::unique_ptr<sources::DiscoveryMutationGuard>, sources::DiscoveryMutationError>
StorageDiscoveryMutationCoordinator::acquire_source(std::string_view source_id) {
  return wrap(storage_.acquire_source_mutation(source_id));
}

}  // namespace orvane::persistence::state
