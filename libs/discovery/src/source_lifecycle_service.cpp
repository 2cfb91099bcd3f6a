/*
 * Holds the steps shared by the source operations, together with the service's construction, its
 * state snapshot and its commit. Writes go through gated_write, which asks the cancellation token
 * and the optional gate before it lets the store be changed. A refresh reads member versions
 * beforehand and hands them to update_results, which sets them against the versions the provider
 * gives afterwards.
 */
#include "orvane/discovery/source_lifecycle_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lifecycle_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::discovery {

using source_contracts::SourceProviderError;

namespace detail {

// True means the write succeeded. False means write was not called, because of a cancellation or a
// closed gate. An error comes from the gate or from the store.
std::expected<bool, SourceLifecycleError> gated_write(
    const source_contracts::SourceCancellationToken& cancellation, sources::RefreshGate* gate,
    const std::function<std::expected<void, sources::StorageError>()>& write) {
  if (cancellation.is_cancelled()) return false;
  if (gate != nullptr) {
    auto open = gate->before_commit();
    if (!open) {
      return std::unexpected(storage_failure(sources::StorageError(std::string(open.error().code()), open.error().message())));
    }
    if (!*open) {
      // A closed gate also cancels the token, so later steps that test it stop as well.
      cancellation.cancel();
      return false;
    }
  }
  auto written = write();
  // Runs after a failed write too, and before the result is tested: ORVANE_TRY_VOID returns early
  // on a failure and would leave before_commit without its after_commit.
  if (gate != nullptr) (void)gate->after_commit();
  ORVANE_TRY_VOID(std::move(written));
  return true;
}

// Warnings stay in the diagnostics but are not failures: three entries of which one is
// warning_only count as 2.
std::uint64_t count_failures(const std::vector<SourceProviderError>& diagnostics) {
  return static_cast<std::uint64_t>(
      std::count_if(diagnostics.begin(), diagnostics.end(), [](const auto& error) { return !error.warning_only; }));
}

std::vector<source_contracts::KnownProviderSource> known_sources_of(const sources::DiscoveryStateSnapshot& state,
                                                                    std::string_view provider_id) {
  std::vector<source_contracts::KnownProviderSource> known;
  for (const auto& source : state.sources) {
    if (source.provider_id == provider_id) known.push_back(known_source(source));
  }
  return known;
}

std::vector<sources::SourceUpdateResult> update_results(
    const SourceProviderRegistry& registry, const std::vector<sources::SourceProjection>& projections,
    const std::map<std::string, source_contracts::SourceMemberVersions>& before,
    const source_contracts::SourceCancellationToken& cancellation) {
  std::vector<sources::SourceUpdateResult> results;
  for (const auto& projection : projections) {
    const auto provider = registry.provider(projection.provider_id);
    // A provider that is gone or has no member versions gives no entry, so the results can be
    // fewer than the projections.
    if (!provider ||
        !provider->descriptor().has_capability(source_contracts::SourceManagementCapability::MemberVersions)) {
      continue;
    }
    sources::SourceUpdateResult result{projection.id, projection.revision, std::nullopt};
    if (const auto previous = before.find(projection.id); previous != before.end()) {
      auto now = provider->member_versions(known_source(projection), cancellation);
      // Counts need an earlier reading and a present one for the very revision of the projection.
      // Otherwise the entry is still added, with the counts left empty, and a failed version read
      // is not reported as an error.
      if (now && *now && (*now)->revision == projection.revision) {
        result.counts = sources::SourceChangeCounts::compare(previous->second, **now);
      }
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::string unsupported_scope(std::string_view provider_id, std::string_view scope, std::string_view what) {
  return "provider " + std::string(provider_id) + " does not support " + std::string(scope) + " " + std::string(what);
}

}  // namespace detail

nlohmann::ordered_json to_json(const SourceAddSuccess& success) {
  // The ordered variant keeps the keys in the order they are set here.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["index"] = success.index;
  object["sourceId"] = success.source_id;
  return object;
}

SourceLifecycleService::SourceLifecycleService(std::shared_ptr<sources::DiscoveryStateRepository> discovery_state,
                                               SourceProviderRegistry registry)
    : SourceLifecycleService(std::move(discovery_state), nullptr, nullptr, std::move(registry)) {}

SourceLifecycleService::SourceLifecycleService(std::shared_ptr<sources::DiscoveryStateRepository> discovery_state,
                                               std::shared_ptr<content_contracts::LibraryCapability> library,
                                               std::shared_ptr<sources::SourceRemovalCoordinator> removal,
                                               SourceProviderRegistry registry)
    : discovery_state_(std::move(discovery_state)),
      library_(std::move(library)),
      removal_(std::move(removal)),
      registry_(std::move(registry)) {}

// The provider status is laid over the returned copy only; nothing is written back to the store.
std::expected<sources::DiscoveryStateSnapshot, SourceLifecycleError> SourceLifecycleService::snapshot() const {
  ORVANE_TRY(state, discovery_state_->snapshot());
  for (auto& source : state->sources) {
    std::optional<std::string> note;
    if (const auto provider = registry_.provider(source.provider_id); !provider) {
      note = SourceLifecycleError::provider_unavailable(source.provider_id).message();
    } else if (const auto descriptor = provider->descriptor(); const auto* unavailable = descriptor.availability.unavailability()) {
      // The pointer comes from descriptor, so the message is copied into note while descriptor is
      // still in scope.
      note = unavailable->message;
    }
    // No note means the provider is registered and available, and the stored status and error
    // fields stay as they are.
    if (!note) continue;
    source.status = sources::SourceStatus::ProviderUnavailable;
    source.last_error_code = "provider_unavailable";
    source.last_error_message = std::move(note);
  }
  return std::move(*state);
}

std::expected<bool, SourceLifecycleError> SourceLifecycleService::commit(
    const source_contracts::SourceCancellationToken& cancellation, sources::RefreshGate* gate,
    const std::vector<sources::SourceProjection>& projections) const {
  return detail::gated_write(cancellation, gate, [&] { return discovery_state_->replace_sources(projections, {}); });
}

}  // namespace orvane::discovery
