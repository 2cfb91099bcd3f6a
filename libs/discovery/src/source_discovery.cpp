// Asking one provider to find new sources.

#include <map>
#include <set>

#include "lifecycle_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery {

using source_contracts::ProviderSourceDiscoveryRequest;
using source_contracts::SourceDiscoveryScope;

// Asks the provider for sources in one directory or everywhere, filters what it found and stores
// the result in a single write. Availability and scope are checked under the provider's lock,
// before any discovery work begins.
std::expected<RefreshReport, SourceLifecycleError> SourceLifecycleService::discover_sources_with_progress_control(
    const SourceDiscoveryTarget& target, const ScanControl& control) const {
  const std::string& provider_id = target.provider_id.text();
  const ProviderSourceDiscoveryRequest request =
      target.directory ? ProviderSourceDiscoveryRequest{ProviderSourceDiscoveryRequest::Directory{*target.directory}}
                       : ProviderSourceDiscoveryRequest{ProviderSourceDiscoveryRequest::All{}};
  const auto provider = registry_.provider(provider_id);
  if (!provider) return std::unexpected(SourceLifecycleError::provider_not_found(provider_id));
  ORVANE_TRY(held, registry_.lock(provider_id));
  const auto descriptor = provider->descriptor();
  if (const auto* unavailable = descriptor.availability.unavailability()) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(descriptor.id.text() + ": " + unavailable->message));
  }
  const SourceDiscoveryScope scope = target.directory ? SourceDiscoveryScope::Directory : SourceDiscoveryScope::All;
  if (!descriptor.has_discovery_scope(scope)) {
    return std::unexpected(SourceLifecycleError::operation_not_supported(
        detail::unsupported_scope(provider_id, source_contracts::message_name(scope), "source discovery")));
  }

  ORVANE_TRY(state, discovery_state_->snapshot());
  // The ids known before the provider is asked; they decide below whether a source without items
  // is kept.
  std::set<std::string> saved;
  for (const auto& source : state->sources) saved.insert(source.id);

  ORVANE_TRY(found, provider->discover_with_context(request, detail::provider_context(control)));
  if (control.cancellation.is_cancelled()) return detail::cancelled_report();

  // Counted now because the errors are later moved into the report.
  const std::uint64_t failed = detail::count_failures(found->errors);
  // A newly found source without candidates is not worth keeping; a saved one is updated.
  std::map<std::string, sources::SourceProjection> kept;
  for (const auto& snapshot : found->snapshots) {
    // A snapshot that cannot be projected ends the whole discovery, before anything has been
    // written.
    ORVANE_TRY(projection, registry_.project_source(descriptor, snapshot));
    // A saved source that now has no items stays in the list, so its stored state is updated to
    // empty; an unknown one is skipped.
    if (projection->items.empty() && !saved.contains(projection->id)) continue;
    // If two snapshots project to the same id, the later one wins.
    kept.insert_or_assign(projection->id, std::move(*projection));
  }
  std::vector<sources::SourceProjection> projections;
  for (auto& [id, projection] : kept) projections.push_back(std::move(projection));
  // The write also happens when no projection was kept, so the provider's errors still reach the
  // stored state.
  ORVANE_TRY(written, detail::gated_write(control.cancellation, control.gate, [&] {
               return discovery_state_->replace_sources(projections, found->errors);
             }));
  // Cancelled at the gate: nothing was stored, but the report still carries the errors and failure
  // count gathered so far.
  if (!*written) return detail::cancelled_report(std::move(found->errors), failed);

  RefreshReport report;
  report.diagnostics = std::move(found->errors);
  report.processed = projections.size();
  report.succeeded = found->snapshots.size();
  report.failed = failed;
  return report;
}

}  // namespace orvane::discovery
