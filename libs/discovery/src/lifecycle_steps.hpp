#pragma once
// Steps that adding, refreshing and discovering sources share.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery::detail {

// A storage port's failure as the persistence case.
inline SourceLifecycleError storage_failure(sources::StorageError message) {
  return SourceLifecycleError::from_storage(std::move(message));
}

// The one write that ends a run: nothing when the token is cancelled or the gate answers false
// (which cancels the token); otherwise the write, then the gate's `after_commit` whatever the
// write returned. True when written.
std::expected<bool, SourceLifecycleError> gated_write(
    const source_contracts::SourceCancellationToken& cancellation, sources::RefreshGate* gate,
    const std::function<std::expected<void, sources::StorageError>()>& write);

// Diagnostics that are not warnings.
std::uint64_t count_failures(const std::vector<source_contracts::SourceProviderError>& diagnostics);

// The context that providers' scanning calls receive.
inline source_contracts::ProviderOperationContext provider_context(const ScanControl& control) {
  return {control.cancellation, control.progress, control.concurrency};
}

// A report of a run that stopped before (or instead of) its write.
inline RefreshReport cancelled_report(std::vector<source_contracts::SourceProviderError> diagnostics = {},
                                      std::uint64_t failed = 0) {
  RefreshReport report;
  report.diagnostics = std::move(diagnostics);
  report.failed = failed;
  report.cancelled = true;
  return report;
}

// The saved sources of one provider as it sees them.
std::vector<source_contracts::KnownProviderSource> known_sources_of(const sources::DiscoveryStateSnapshot& state,
                                                                    std::string_view provider_id);

// One update result per projection whose provider offers member versions; counts only where
// versions were read before and the provider answers for the projection's revision now.
std::vector<sources::SourceUpdateResult> update_results(
    const SourceProviderRegistry& registry, const std::vector<sources::SourceProjection>& projections,
    const std::map<std::string, source_contracts::SourceMemberVersions>& before,
    const source_contracts::SourceCancellationToken& cancellation);

// "provider <id> does not support <Scope> refresh" / "... <Scope> source discovery".
std::string unsupported_scope(std::string_view provider_id, std::string_view scope, std::string_view what);

}  // namespace orvane::discovery::detail
