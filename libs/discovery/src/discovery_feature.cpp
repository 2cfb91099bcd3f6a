/*
 * Wires the host's ports into the services behind the discovery feature and forwards source calls
 * to them. The constructor always builds the lifecycle service, and adds the decision service when
 * its ports are present; the decision calls and the conflict projection depend on that second one.
 * Openers are attached afterwards, and without them the matching open calls answer that the
 * operation is not supported. Update results live in a cache shared under one mutex, which both
 * the lookup and the removal by source take.
 */
#include "orvane/discovery/discovery_feature.hpp"

#include "feature_steps.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"

namespace orvane::discovery::feature {

namespace detail {

// A given id is used unchanged, even when it is an empty string; just a missing one leads to a
// generated id.
std::string choose_operation_id(std::optional<std::string> given) {
  if (given) return std::move(*given);
  return base::uuid_v7();
}

sources::SourceOperation running_operation(std::string id, sources::SourceOperationKind kind,
                                           std::vector<std::string> targets, sources::SourceOperationScope scope,
                                           bool cancellable) {
  sources::SourceOperation operation;
  operation.id = std::move(id);
  operation.kind = kind;
  operation.state = sources::SourceOperationState::Running;
  operation.targets = std::move(targets);
  operation.source_scope = std::move(scope);
  operation.cancellable = cancellable;
  return operation;
}

// Code and text of the failure survive; the flag alone marks that the change itself stands.
source_contracts::SourceProviderError committed_warning(const SourceLifecycleError& error) {
  source_contracts::SourceProviderError warning = source_operation_error(error);
  warning.warning_only = true;
  return warning;
}

// The decision service as the query's source of name conflicts.
class ServiceConflictProjector final : public CandidateConflictProjector {
public:
  explicit ServiceConflictProjector(std::shared_ptr<DiscoveryService> service) : service_(std::move(service)) {}
  std::expected<std::optional<sources::DiscoveryConflict>, SourceLifecycleError> project_conflict(
      const sources::StoredItem& item) override {
    return service_->project_conflict(item);
  }
  std::vector<std::optional<std::string>> layout_refusals(std::span<const sources::StoredItem* const> items) override {
    return service_->layout_refusals(items);
  }

private:
  // Shared with the feature's own decisions_, so the projector keeps the service alive wherever it
  // is held.
  std::shared_ptr<DiscoveryService> service_;
};

}  // namespace detail

namespace {

// A host opener's failure as the source's, under this code: its text, retryable, and its code as
// the cause (a map for `base::failure_as`).
auto opener_failure(std::string_view code) {
  // The lambda stores a view and not a copy of the code, so the characters must live until the
  // mapping has run. The callers below pass string literals, which do.
  return [code](const DiscoveryError& failure) {
    return SourceLifecycleError(base::caused_by(
        source_contracts::SourceProviderError(std::string(code), failure.message(), /*retryable=*/true), failure));
  };
}

}  // namespace

// The state and library pointers are copied into the lifecycle service because they are needed
// again afterwards, while ports used once are moved. Members are initialised in the order the
// class declares them, so lifecycle_ must stay declared ahead of discovery_state_; otherwise it
// would copy a pointer that was already moved from.
DiscoveryFeature::DiscoveryFeature(DiscoveryPorts ports)
    : lifecycle_(std::make_shared<SourceLifecycleService>(ports.discovery_state, ports.library,
                                                          std::move(ports.removal), std::move(ports.providers))),
      discovery_state_(std::move(ports.discovery_state)),
      conflicts_(std::move(ports.conflicts)),
      operations_(std::move(ports.operations)),
      mutations_(std::move(ports.mutations)),
      control_(std::move(ports.control)),
      events_(std::move(ports.events)),
      previews_(std::make_shared<progress::SourceOperationPreviewStore>()),
      update_cache_(std::make_shared<UpdateCache>()) {
  // Without any one of these three ports decisions_ stays null, and the decision calls answer
  // "operation_not_supported" instead of reaching a service.
  if (ports.candidates && ports.removal_impacts && ports.library) {
    decisions_ = std::make_shared<DiscoveryService>(std::move(ports.removal_impacts), std::move(ports.candidates),
                                                    std::move(ports.library), lifecycle_->content_resolver());
    // A projector supplied by the host takes precedence over the built-in one.
    if (!conflicts_) conflicts_ = std::make_shared<detail::ServiceConflictProjector>(decisions_);
  }
}

DiscoveryFeature& DiscoveryFeature::with_browser_opener(std::shared_ptr<SourceBrowserOpener> opener) {
  browser_opener_ = std::move(opener);
  return *this;
}

DiscoveryFeature& DiscoveryFeature::with_directory_opener(std::shared_ptr<SourceDirectoryOpener> opener) {
  directory_opener_ = std::move(opener);
  return *this;
}

std::optional<sources::SourceOperationPreview> DiscoveryFeature::source_operation_preview(
    std::string_view operation_id) const {
  return previews_->get(operation_id);
}

std::expected<std::vector<sources::SourceUpdateResult>, SourceLifecycleError> DiscoveryFeature::source_update_results(
    std::string_view operation_id) const {
  const std::lock_guard lock(update_cache_->mutex);
  const auto found = update_cache_->results.find(operation_id);
  // An unknown operation is not an error: the caller gets an empty list, the same as after its
  // results were forgotten.
  if (found == update_cache_->results.end()) return std::vector<sources::SourceUpdateResult>{};
  // Returns a copy made while the lock is still held, so later changes to the cache do not reach
  // the caller.
  return found->second;
}

void DiscoveryFeature::forget_updates_of(std::string_view source_id) {
  const std::lock_guard lock(update_cache_->mutex);
  for (auto entry = update_cache_->results.begin(); entry != update_cache_->results.end();) {
    // Results of other sources stay. An operation with results for A and B keeps B when A is
    // forgotten; one that had only A loses its entry.
    std::erase_if(entry->second, [&](const auto& result) { return result.source_id == source_id; });
    // Erasing invalidates the current iterator, so the loop goes on from the one that erase
    // returns.
    entry = entry->second.empty() ? update_cache_->results.erase(entry) : std::next(entry);
  }
}

std::expected<std::string, SourceLifecycleError> DiscoveryFeature::source_browser_address(
    std::string_view source_id) const {
  return lifecycle_->source_browser_address(source_id);
}

std::expected<source_contracts::PreparedSourceLocation, SourceLifecycleError> DiscoveryFeature::prepare_source_directory(
    std::string_view source_id, std::optional<std::string_view> item_id,
    const source_contracts::SourceCancellationToken& cancellation) const {
  return lifecycle_->prepare_source_directory(source_id, item_id, cancellation);
}

std::expected<void, SourceLifecycleError> DiscoveryFeature::open_source_browser(std::string_view source_id) {
  // Checked first, so that no address is looked up when nothing could open it.
  if (!browser_opener_) return std::unexpected(SourceLifecycleError::operation_not_supported("browser opening"));
  ORVANE_TRY(address, lifecycle_->source_browser_address(source_id));
  // Only the opener's own failure gets this code and counts as retryable; a failure to find the
  // address is returned as it came.
  ORVANE_TRY_VOID(base::failure_as(browser_opener_->open(*address), opener_failure("source_browser_open_failed")));
  return {};
}

std::expected<void, SourceLifecycleError> DiscoveryFeature::open_source_directory(
    std::string_view source_id, const source_contracts::SourceCancellationToken& cancellation) {
  if (!directory_opener_) return std::unexpected(SourceLifecycleError::operation_not_supported("directory opening"));
  // Passing no item id asks for the source's directory and not for that of one candidate.
  ORVANE_TRY(location, lifecycle_->prepare_source_directory(source_id, std::nullopt, cancellation));
  ORVANE_TRY_VOID(base::failure_as(directory_opener_->open(location->path), opener_failure("source_directory_open_failed")));
  return {};
}

}  // namespace orvane::discovery::feature
