/*
 * Removes one saved source. It finds the source in a state snapshot, takes the provider's guard
 * and lock if that provider is installed, has the library plan how the source's items are
 * detached, and commits that plan. The provider is asked to release the source after the commit,
 * so a release that fails becomes a warning in the report, while an error at any earlier step ends
 * the removal.
 */
#include <algorithm>
#include <optional>

#include "lifecycle_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery {

std::expected<RemoveReport, SourceLifecycleError> SourceLifecycleService::remove_source(std::string_view source_id) const {
  if (!library_ || !removal_) return std::unexpected(SourceLifecycleError::operation_not_supported("source removal"));

  ORVANE_TRY(state, discovery_state_->snapshot());
  const auto found = std::find_if(state->sources.begin(), state->sources.end(),
                                  [&](const auto& source) { return source.id == source_id; });
  if (found == state->sources.end()) return std::unexpected(SourceLifecycleError::source_not_found(std::string(source_id)));
  const sources::DiscoverySourceSnapshot& source = *found;

  // A provider that is no longer installed cannot keep its sources from being removed.
  const auto provider = registry_.provider(source.provider_id);
  // Declared outside the block so that both are still held during the commit and the release.
  std::unique_ptr<SourceProviderOperationGuard> guard;
  std::optional<SourceProviderRegistry::ProviderLock> lock;
  if (provider) {
    if (!provider->descriptor().removable) {
      return std::unexpected(
          SourceLifecycleError::operation_not_supported("provider " + source.provider_id + " sources cannot be removed"));
    }
    ORVANE_TRY(acquired, registry_.acquire(source_contracts::SourceProviderId::unchecked(source.provider_id)));
    guard = std::move(*acquired);
    ORVANE_TRY(held, registry_.lock(source.provider_id));
    lock = std::move(*held);
  }

  ORVANE_TRY(item_ids, discovery_state_->source_item_ids(source.id));
  ORVANE_TRY(plan, library_->plan_source_detach(*item_ids));
  ORVANE_TRY_VOID(removal_->commit_source_removal(source.id, *plan));

  RemoveReport report;
  if (provider) {
    if (auto released = provider->release(known_source(source)); !released) {
      report.warnings.push_back(std::move(released).error());
    }
  }
  // The lock goes first, in reverse of the order in which the two were taken.
  lock.reset();
  guard.reset();
  return report;
}

}  // namespace orvane::discovery
