// Refreshing saved sources: all of one provider, one source, or a list across providers.

#include <map>
#include <set>

#include "lifecycle_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery {

using source_contracts::ProviderRefreshCoverage;
using source_contracts::ProviderRefreshResult;
using source_contracts::SourceProviderError;
using source_contracts::SourceProviderId;
using source_contracts::SourceRefreshScope;

namespace {

constexpr std::string_view invalid_targeted_coverage = "provider returned invalid targeted refresh coverage";

// The provider's refresh; nothing when it stopped because it was cancelled.
std::expected<std::optional<ProviderRefreshResult>, SourceProviderError> execute_provider_refresh(
    const source_contracts::SourceProviderCapability& provider, std::optional<std::string_view> request,
    const std::vector<source_contracts::KnownProviderSource>& known, const ScanControl& control) {
  auto result = provider.refresh_with_context(request, known, detail::provider_context(control));
  if (!result) {
    // Cancellation is an outcome and not a failure: the empty optional leads the caller to a
    // cancelled report.
    if (result.error().code() == "cancelled") return std::nullopt;
    return std::unexpected(std::move(result).error());
  }
  return std::move(*result);
}

bool covers_exactly(const ProviderRefreshCoverage& coverage, std::string_view source_id) {
  // Exactly one id is accepted, so a list that names the right source twice fails as well.
  return coverage.kind == ProviderRefreshCoverage::Kind::Targeted && coverage.source_ids.size() == 1 &&
         coverage.source_ids.front() == source_id;
}

// The pointer leads into state.sources and is good only while that snapshot lives unchanged.
const sources::DiscoverySourceSnapshot* find_source(const sources::DiscoveryStateSnapshot& state, std::string_view id) {
  for (const auto& source : state.sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

// Provider id -> requested source ids of that provider.
using RefreshGroups = std::map<std::string, std::set<std::string>>;

std::expected<RefreshGroups, SourceLifecycleError> group_refresh_targets(const sources::DiscoveryStateSnapshot& state,
                                                                         const std::vector<std::string>& source_ids) {
  RefreshGroups groups;
  for (const auto& id : source_ids) {
    const auto* source = find_source(state, id);
    if (source == nullptr) return std::unexpected(SourceLifecycleError::source_not_found(id));
    // The set drops repeated ids and the map sorts the providers: for s2, s1, s2, with s1 from b
    // and s2 from a, the groups are a: {s2} and b: {s1}.
    groups[source->provider_id].insert(id);
  }
  return groups;
}

// Folds one source's refresh result into a list refresh.
void apply_refresh_result(const SourceProviderRegistry& registry, const source_contracts::SourceProviderDescriptor& descriptor,
                          std::string_view requested, ProviderRefreshResult result,
                          std::vector<SourceProviderError>& diagnostics,
                          std::map<std::string, sources::SourceProjection>& projections) {
  // A result that covers anything but the requested source is dropped whole, its own errors
  // included, and one contract diagnostic takes its place.
  if (!covers_exactly(result.coverage, requested)) {
    diagnostics.emplace_back("provider_contract",
                             SourceLifecycleError::provider_contract(std::string(invalid_targeted_coverage)).message(),
                             false);
    return;
  }
  for (auto& diagnostic : result.errors) diagnostics.push_back(std::move(diagnostic));
  for (const auto& snapshot : result.snapshots) {
    auto projection = registry.project_source(descriptor, snapshot);
    if (!projection) {
      diagnostics.emplace_back(projection.error().code(), projection.error().message(), false);
      // Only the snapshot that failed is left out; the rest of the result is still used.
      continue;
    }
    // Keyed by source id, so a later result for the same source replaces the earlier one and the
    // write gets one projection for each.
    projections.insert_or_assign(projection->id, std::move(*projection));
  }
}

}  // namespace

std::expected<RefreshReport, SourceLifecycleError> SourceLifecycleService::refresh_sources_with_progress_control(
    const RefreshTarget& target, const ScanControl& control) const {
  // A list has its own path, in which the failure of one source does not end the refresh of the
  // others.
  if (const auto* list = std::get_if<RefreshTarget::Sources>(&target.value)) {
    return refresh_listed(list->source_ids, control);
  }
  ORVANE_TRY(state, discovery_state_->snapshot());
  // Holds the source id for a one-source refresh and stays empty for a whole provider. The scope,
  // the error kinds and the coverage check below all turn on it.
  std::optional<std::string> request;
  std::string provider_id;
  if (const auto* source_target = std::get_if<RefreshTarget::Source>(&target.value)) {
    const auto* source = find_source(*state, source_target->source_id);
    if (source == nullptr) return std::unexpected(SourceLifecycleError::source_not_found(source_target->source_id));
    request = source->id;
    provider_id = source->provider_id;
  } else {
    provider_id = std::get<RefreshTarget::Provider>(target.value).provider_id.text();
  }
  const auto provider = registry_.provider(provider_id);
  if (!provider) {
    // A saved source whose provider is not registered reports it as unavailable; a provider asked
    // for by an unknown id is not found.
    return std::unexpected(request ? SourceLifecycleError::provider_unavailable(provider_id)
                                   : SourceLifecycleError::provider_not_found(provider_id));
  }
  // Held until the method returns, so the version reads, the refresh and the write happen under
  // one lock. The helpers called below do not take it again.
  ORVANE_TRY(held, registry_.lock(provider_id));
  const auto descriptor = provider->descriptor();
  if (const auto* unavailable = descriptor.availability.unavailability()) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(descriptor.id.text() + ": " + unavailable->message));
  }
  const SourceRefreshScope scope = request ? SourceRefreshScope::Source : SourceRefreshScope::Provider;
  if (!descriptor.has_refresh_scope(scope)) {
    return std::unexpected(SourceLifecycleError::operation_not_supported(
        detail::unsupported_scope(provider_id, source_contracts::message_name(scope), "refresh")));
  }

  // The provider is given its full list of saved sources even when only one is to be refreshed.
  const auto known = detail::known_sources_of(*state, provider_id);
  std::vector<std::pair<SourceProviderId, source_contracts::KnownProviderSource>> versioned;
  for (const auto& source : known) {
    // Versions are read only for the sources asked for: one for a source target, the provider's
    // whole list otherwise.
    if (!request || source.source_id == *request) versioned.emplace_back(descriptor.id, source);
  }
  // Must come before the refresh, after which the provider may answer with the new versions and
  // there would be nothing to compare.
  const auto before = read_member_versions(versioned, control.cancellation);

  ORVANE_TRY(result, execute_provider_refresh(*provider, request, known, control));
  // The token is tested as well, because a provider can return a normal result after the
  // cancellation. Nothing has been written at this point.
  if (!*result || control.cancellation.is_cancelled()) return detail::cancelled_report();

  // The provider's result, written in one gated step.
  auto& refreshed = **result;
  const std::uint64_t failed = detail::count_failures(refreshed.errors);
  std::vector<sources::SourceProjection> projections;
  for (const auto& snapshot : refreshed.snapshots) {
    // One snapshot that fails its checks ends this refresh with an error before the write; a list
    // refresh records a diagnostic for it and goes on.
    ORVANE_TRY(projection, registry_.project_source(descriptor, snapshot));
    projections.push_back(std::move(*projection));
  }
  auto updates = detail::update_results(registry_, projections, before, control.cancellation);

  std::function<std::expected<void, sources::StorageError>()> write;
  if (refreshed.coverage.kind == ProviderRefreshCoverage::Kind::Targeted) {
    // A provider refresh may target any of its sources, but a one-source refresh must cover that
    // source and no other.
    if (request && !covers_exactly(refreshed.coverage, *request)) {
      return std::unexpected(SourceLifecycleError::provider_contract(std::string(invalid_targeted_coverage)));
    }
    write = [&] { return discovery_state_->replace_sources(projections, refreshed.errors); };
  } else {
    // Any other coverage goes to reconcile_provider, which is also told the covered source ids.
    // Both lambdas refer to locals, so they must run before this method returns, as gated_write
    // does.
    write = [&] {
      return discovery_state_->reconcile_provider(descriptor.id, projections, refreshed.coverage.source_ids,
                                                  refreshed.errors);
    };
  }
  ORVANE_TRY(written, detail::gated_write(control.cancellation, control.gate, write));
  // The write has only been given the errors to read, so they can be moved into the report now and
  // not earlier.
  if (!*written) return detail::cancelled_report(std::move(refreshed.errors), failed);

  RefreshReport report;
  report.updates = std::move(updates);
  report.diagnostics = std::move(refreshed.errors);
  // Equal to the number of snapshots below, since a snapshot without a projection has already
  // ended the method.
  report.processed = projections.size();
  report.succeeded = refreshed.snapshots.size();
  report.failed = failed;
  return report;
}

// Refreshes the sources one by one and gathers the results for a single write at the end. Trouble
// with one provider or source becomes a diagnostic and the rest goes on. Unknown ids, storage or
// gate failures and a guard or lock that cannot be taken end the call with an error.
std::expected<RefreshReport, SourceLifecycleError> SourceLifecycleService::refresh_listed(
    const std::vector<std::string>& source_ids, const ScanControl& control) const {
  if (source_ids.empty()) return RefreshReport{};
  std::vector<std::unique_ptr<SourceProviderOperationGuard>> guards;  // held until the write is done
  {
    // The first reading only tells which providers need a guard. The block ends its life so that
    // the work below cannot use it by mistake.
    ORVANE_TRY(first, discovery_state_->snapshot());
    ORVANE_TRY(first_groups, group_refresh_targets(*first, source_ids));
    for (const auto& [provider_id, ids] : *first_groups) {
      // Not an error here: the loop below records the missing provider as a diagnostic.
      if (!registry_.provider(provider_id)) continue;
      // The groups are sorted by provider id, so two list refreshes take the guards they share in
      // the same order and do not wait for each other in a ring.
      ORVANE_TRY(guard, registry_.acquire(SourceProviderId::unchecked(provider_id)));
      guards.push_back(std::move(*guard));
    }
  }
  // Read again under the guards: a source removed meanwhile is not found now.
  ORVANE_TRY(state, discovery_state_->snapshot());
  ORVANE_TRY(groups, group_refresh_targets(*state, source_ids));

  std::vector<std::pair<SourceProviderId, source_contracts::KnownProviderSource>> versioned;
  for (const auto& source : state->sources) {
    // Walking the state and not the list adds a source once even when its id is repeated in the
    // list.
    if (std::find(source_ids.begin(), source_ids.end(), source.id) != source_ids.end()) {
      versioned.emplace_back(SourceProviderId::unchecked(source.provider_id), known_source(source));
    }
  }
  // Read for the whole list before the first refresh, because update_results compares the
  // projections of all providers together at the end.
  const auto before = read_member_versions(versioned, control.cancellation);

  std::vector<SourceProviderError> diagnostics;
  std::map<std::string, sources::SourceProjection> projected;
  for (const auto& [provider_id, ids] : *groups) {
    // Leaving here drops the projections gathered so far, as nothing has been written; the
    // diagnostics go into the cancelled report.
    if (control.cancellation.is_cancelled()) return detail::cancelled_report(std::move(diagnostics));
    const auto provider = registry_.provider(provider_id);
    if (!provider) {
      // The last argument marks this as retryable, as for a provider that is registered but
      // unavailable. An unsupported scope is marked as not retryable.
      diagnostics.emplace_back("provider_unavailable", SourceLifecycleError::provider_unavailable(provider_id).message(),
                               true);
      continue;
    }
    // Lives for one turn of the loop, so this method holds one provider's lock at a time, while
    // the guards of all the groups stay in place until the end.
    ORVANE_TRY(held, registry_.lock(provider_id));
    const auto descriptor = provider->descriptor();
    if (const auto* unavailable = descriptor.availability.unavailability()) {
      diagnostics.emplace_back("provider_unavailable",
                               SourceLifecycleError::provider_unavailable(provider_id + ": " + unavailable->message).message(),
                               true);
      continue;
    }
    if (!descriptor.has_refresh_scope(SourceRefreshScope::Source)) {
      diagnostics.emplace_back("operation_not_supported", detail::unsupported_scope(provider_id, "source", "refresh"),
                               false);
      continue;
    }
    const auto known = detail::known_sources_of(*state, provider_id);
    for (const auto& id : ids) {
      // Each call for this provider gets the same list of known sources, taken from the state
      // before the loop; earlier results are not fed into it.
      auto result = provider->refresh_with_context(id, known, detail::provider_context(control));
      if (!result) {
        if (result.error().code() == "cancelled") return detail::cancelled_report(std::move(diagnostics));
        // The field names the source, so that a failed refresh can be told apart in a list that
        // mixes several providers.
        diagnostics.push_back(std::move(result).error().with_field(id));
        continue;
      }
      apply_refresh_result(registry_, descriptor, id, std::move(*result), diagnostics, projected);
    }
  }

  std::vector<sources::SourceProjection> projections;
  // Moves the projections out in order of source id, which leaves moved-from values in the map; it
  // is not used after this.
  for (auto& [id, projection] : projected) projections.push_back(std::move(projection));
  auto updates = detail::update_results(registry_, projections, before, control.cancellation);
  const std::uint64_t failed = detail::count_failures(diagnostics);
  // Runs even when no source gave a projection, so the diagnostics still reach the store.
  ORVANE_TRY(written, detail::gated_write(control.cancellation, control.gate, [&] {
               return discovery_state_->replace_sources(projections, diagnostics);
             }));
  if (!*written) return detail::cancelled_report(std::move(diagnostics), failed);

  RefreshReport report;
  report.updates = std::move(updates);
  report.diagnostics = std::move(diagnostics);
  // Counts projections and not requested ids: of three sources where one fails with a single
  // error, processed and succeeded are 2 and failed is 1.
  report.processed = projections.size();
  report.succeeded = projections.size();
  report.failed = failed;
  return report;
}

}  // namespace orvane::discovery
