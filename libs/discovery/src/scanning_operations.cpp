// Adding, discovering and refreshing sources as tracked operations.

#include <algorithm>

#include "feature_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/discovery_feature.hpp"

namespace orvane::discovery::feature {

using source_contracts::SourceProviderError;
using sources::SourceOperationKind;
using sources::SourceOperationState;

// Holds what differs between adding, discovering and refreshing; run_scan treats them alike from
// there on. The single target text goes to the control, while the targets list goes into the
// operation's record. A source id is set only when one source is refreshed, and for a refresh by
// listed ids the provider is that of the first one.
struct DiscoveryFeature::ScanRequest {
  source_contracts::SourceProviderId provider;
  std::string target;  // what the control shows: a provider id, a source id, or listed ids
  std::vector<std::string> targets;
  std::optional<std::string> source_id;
  bool provider_lock = true;
  SourceOperationKind kind = SourceOperationKind::RefreshSources;
  std::string operation_id;
};

namespace {

using Outcome = DiscoveryFeature::OperationOutcome;

// Failures inside a batch that ran are counted here and are not an error of the run. With 3
// sources added and 1 refused, processed and succeeded are 3 and failed is 1, which
// finish_refresh_operation stores as Partial.
Outcome add_batch_outcome(const SourceAddBatchReport& report) {
  Outcome outcome;
  for (const auto& failure : report.failed) outcome.diagnostics.push_back(failure.error);
  outcome.processed = outcome.succeeded = report.succeeded.size();
  outcome.failed = report.failed.size();
  return outcome;
}

Outcome add_failure_outcome(const SourceLifecycleError& error) {
  Outcome outcome;
  outcome.diagnostics.push_back(source_operation_error(error));
  // The code is read only for these two kinds; an error of another kind never counts as a
  // cancellation here. The flag lets an add that stopped with the code "cancelled" end as
  // Cancelled even when the session has no request on record.
  const bool carries_code = error.kind() == SourceLifecycleError::Kind::MutationGuard ||
                            error.kind() == SourceLifecycleError::Kind::Provider;
  outcome.cancelled = carries_code && error.code() == "cancelled";
  return outcome;
}

Outcome refresh_outcome(const RefreshReport& report) {
  // Values are matched to fields by position, so this list must follow the field order of
  // OperationOutcome; a swap between the counts could go unnoticed.
  return Outcome{report.updates, report.diagnostics, report.processed, report.succeeded, report.failed, report.cancelled};
}

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

}  // namespace

// Carries one scan from registration to its stored end, with the actual work passed in as call.
// The returned list is empty or holds a single warning, for a run that succeeded but whose end
// could not be recorded; the callers add it to their report.
auto DiscoveryFeature::run_scan(const ScanRequest& request, const source_contracts::SourceCancellationToken& cancellation,
                                std::size_t concurrency, const std::function<LifecycleRun(const ScanControl&)>& call)
    -> Result<std::vector<SourceProviderError>> {
  const std::string& id = request.operation_id;
  // Registration comes before the first saved record. In the other order, reconcile_with could
  // read a running scan that the control does not know yet and mark it interrupted.
  ORVANE_TRY(session, control_->begin(sources::SourceOperationControlRequest{id, request.provider, request.target,
                                                                            request.provider_lock},
                                       cancellation));

  sources::SourceOperation operation = detail::running_operation(
      id, request.kind, request.targets, {request.provider.text(), request.source_id}, /*cancellable=*/true);
  // Without a first record nothing is published; the unfinished session tells the control.
  if (auto saved = operations_->save_source_operation(operation); !saved) {
    return std::unexpected(SourceCommandError::for_operation(id, detail::repository_failure(std::move(saved).error())));
  }
  events_->publish(operation);
  // The preview has to exist before the provider can report, since a batch without one is refused
  // as cancelled.
  previews_->begin(id, request.provider.text());
  auto reporter = std::make_shared<progress::DiscoveryProgressReporter>(id, request.provider, previews_, events_);

  // The scan watches the session's cancellation token, not the caller's; the caller's was handed
  // to the control when the session began.
  const LifecycleRun run = call(ScanControl{(*session)->cancellation(), session->get(), reporter, concurrency});
  // Finishing comes before the preview is removed, so the preview can still be read while the end
  // is being stored. Both steps run whether or not the call failed, because its error comes back
  // as a value.
  auto finished = finish_refresh_operation(operation, run.outcome, run.error, **session);
  previews_->remove(id);

  // When the run and its finishing both failed, the caller is given the finishing error; otherwise
  // it gets the run's own. Either way the operation id goes with it.
  if (run.error) {
    if (!finished) return std::unexpected(SourceCommandError::for_operation(id, std::move(finished).error()));
    return std::unexpected(SourceCommandError::for_operation(id, *run.error));
  }
  // The run's result stands: what it wrote was committed before the record could be kept.
  std::vector<SourceProviderError> warnings;
  if (!finished) warnings.push_back(detail::committed_warning(finished.error()));
  return warnings;
}

// Decides how the operation ended, then tells the control, saves the record, updates the cache and
// publishes, in that order. An early return, when the cancel flag cannot be read or the record
// cannot be saved, leaves the cache as it was and publishes nothing.
std::expected<void, SourceLifecycleError> DiscoveryFeature::finish_refresh_operation(
    sources::SourceOperation& operation, const OperationOutcome& outcome,
    const std::optional<SourceLifecycleError>& error, sources::SourceOperationSession& session) {
  operation.cancellable = false;
  // Read now rather than taken from the first record, because a request may have reached the
  // control while the scan was running.
  ORVANE_TRY(requested, session.cancel_requested());
  operation.cancel_requested = *requested;
  operation.refresh_result = sources::RefreshOperationResult{outcome.processed};

  // The order of these cases matters. Cancellation wins over an error or failed sources, and an
  // error of the whole run wins over the counts. After that, 2 succeeded and 1 failed is Partial,
  // 0 succeeded and 1 failed is Failed, and with none failed the run is Completed, even if nothing
  // was processed.
  if (*requested || outcome.cancelled) {
    operation.state = SourceOperationState::Cancelled;
    operation.diagnostics = outcome.diagnostics;
  } else if (error) {
    operation.state = SourceOperationState::Failed;
    operation.message = error->message();
    operation.diagnostics = {source_operation_error(*error)};
  } else if (outcome.failed > 0) {
    operation.state = outcome.succeeded == 0 ? SourceOperationState::Failed : SourceOperationState::Partial;
    operation.diagnostics = outcome.diagnostics;
  } else {
    operation.state = SourceOperationState::Completed;
    operation.diagnostics = outcome.diagnostics;
  }

  std::vector<std::string> failures;
  for (const auto& diagnostic : operation.diagnostics) {
    // Warnings stay in the record's diagnostics but are not passed to the control as failures.
    if (!diagnostic.warning_only) failures.emplace_back(diagnostic.message());
  }
  // The control hears the end before the record is saved, so if saving fails, reconcile_with can
  // still take the end from the control. If the control refuses it, the run is stored as Failed
  // and the control's error replaces the diagnostics gathered so far.
  if (auto told = session.finish(operation.state, failures); !told) {
    operation.state = SourceOperationState::Failed;
    operation.message = std::string(told.error().message());
    operation.diagnostics = {std::move(told).error()};
  }

  ORVANE_TRY_VOID(operations_->save_source_operation(operation));

  if (operation.state == SourceOperationState::Completed || operation.state == SourceOperationState::Partial) {
    const std::lock_guard lock(update_cache_->mutex);
    auto& cached = update_cache_->results;
    // Results for a source updated now are dropped from every earlier operation, so they are held
    // under the newest one only. If operation A holds S1 and S2 and operation B updates S2, A
    // keeps S1 and B gets S2.
    for (const auto& update : outcome.updates) {
      for (auto& [cached_id, results] : cached) {
        std::erase_if(results, [&](const auto& result) { return result.source_id == update.source_id; });
      }
    }
    // Entries left without results go in a separate pass, because erasing them inside the loop
    // above would invalidate its iteration. A run without updates gets no entry of its own.
    std::erase_if(cached, [](const auto& entry) { return entry.second.empty(); });
    if (!outcome.updates.empty()) cached.insert_or_assign(operation.id, outcome.updates);
  }

  // Published last, so a listener that reacts to the end finds the record saved and the cache
  // already updated.
  events_->publish(operation);
  return {};
}

auto DiscoveryFeature::add_sources_with_id(const source_contracts::SourceProviderId& provider,
                                           const std::vector<source_contracts::SourceAddInput>& inputs,
                                           const source_contracts::SourceCancellationToken& cancellation,
                                           std::size_t concurrency, std::optional<std::string> operation_id)
    -> Result<SourceAddBatchReport> {
  const ScanRequest request{provider,     provider.text(), {provider.text()}, std::nullopt, true,
                            SourceOperationKind::AddSource, detail::choose_operation_id(std::move(operation_id))};
  SourceAddBatchReport report;
  // The lambda fills the report by reference, which is sound because run_scan calls it before
  // returning. On an error the report is not returned at all.
  ORVANE_TRY(warnings, run_scan(request, cancellation, concurrency, [&](const ScanControl& scan) -> LifecycleRun {
    auto added = lifecycle_->add_sources_with_progress_control(provider, inputs, scan);
    // Braced values are evaluated left to right, so the outcome is built from the error before the
    // error is moved away. Swapping the two would read a moved-from error.
    if (!added) return {add_failure_outcome(added.error()), std::move(added).error()};
    report = std::move(*added);
    return {add_batch_outcome(report), std::nullopt};
  }));
  report.warnings.insert(report.warnings.end(), warnings->begin(), warnings->end());
  return report;
}

auto DiscoveryFeature::add_source_with_options_and_id(const source_contracts::SourceProviderId& provider,
                                                      const source_contracts::SourceAddInput& input,
                                                      const source_contracts::SourceCancellationToken& cancellation,
                                                      std::size_t concurrency, std::optional<std::string> operation_id)
    -> Result<std::string> {
  // The id is settled here and passed on, so that errors found after the batch has returned can
  // still name the operation.
  const std::string id = detail::choose_operation_id(std::move(operation_id));
  ORVANE_TRY(report, add_sources_with_id(provider, {input}, cancellation, concurrency, id));
  if (!report->succeeded.empty()) return report->succeeded.front().source_id;
  // The batch call succeeds even when its only input failed, so that failure is taken out of the
  // report and returned as the error.
  if (!report->failed.empty()) return std::unexpected(SourceCommandError::for_operation(id, report->failed.front().error));
  return std::unexpected(SourceCommandError::for_operation(
      id, SourceProviderError("provider_contract", "add source returned no outcome", /*retryable=*/false)));
}

auto DiscoveryFeature::discover_sources_with_options_and_id(const SourceDiscoveryTarget& target,
                                                            const source_contracts::SourceCancellationToken& cancellation,
                                                            std::size_t concurrency,
                                                            std::optional<std::string> operation_id)
    -> Result<RefreshReport> {
  const auto& provider = target.provider_id;
  const ScanRequest request{provider,     provider.text(), {provider.text()}, std::nullopt, true,
                            SourceOperationKind::DiscoverSources, detail::choose_operation_id(std::move(operation_id))};
  RefreshReport report;
  ORVANE_TRY(warnings, run_scan(request, cancellation, concurrency, [&](const ScanControl& scan) -> LifecycleRun {
    auto found = lifecycle_->discover_sources_with_progress_control(target, scan);
    // An empty outcome is enough: unless the session was cancelled, the state and diagnostics are
    // taken from the error.
    if (!found) return {Outcome{}, std::move(found).error()};
    report = std::move(*found);
    return {refresh_outcome(report), std::nullopt};
  }));
  report.diagnostics.insert(report.diagnostics.end(), warnings->begin(), warnings->end());
  return report;
}

// Works out what the control and the record need from the three forms of target. The operation id
// is left empty for the caller to set, and the kind keeps its default, a refresh. A provider
// target returns early, since it needs no look at the stored sources.
auto DiscoveryFeature::refresh_request(const RefreshTarget& target) const -> std::expected<ScanRequest, SourceLifecycleError> {
  ScanRequest request;
  if (const auto* provider = std::get_if<RefreshTarget::Provider>(&target.value)) {
    request.provider = provider->provider_id;
    request.target = provider->provider_id.text();
    request.targets = {request.target};
    return request;
  }
  std::string first;
  if (const auto* source = std::get_if<RefreshTarget::Source>(&target.value)) {
    first = source->source_id;
    request.target = first;
    request.targets = {first};
    request.source_id = first;
  } else {
    // With the other two forms handled above, this must be the list; std::get would throw if the
    // variant held anything else.
    const auto& listed = std::get<RefreshTarget::Sources>(target.value).source_ids;
    // Must come before front, which is undefined on an empty vector.
    if (listed.empty()) {
      return std::unexpected(
          SourceLifecycleError::operation_not_supported("multi-source refresh requires at least one source"));
    }
    first = listed.front();
    request.target = joined_ids(listed);
    request.targets = listed;
    request.provider_lock = false;  // the lifecycle service guards every provider of the list
  }
  ORVANE_TRY(state, lifecycle_->snapshot());
  // Only the first id is looked up, to find the provider the operation is registered under. The
  // later ids are not checked here; they reach the lifecycle service with the unchanged target.
  const auto stored = std::find_if(state->sources.begin(), state->sources.end(),
                                   [&](const auto& source) { return source.id == first; });
  if (stored == state->sources.end()) return std::unexpected(SourceLifecycleError::source_not_found(first));
  request.provider = source_contracts::SourceProviderId::unchecked(stored->provider_id);
  return request;
}

auto DiscoveryFeature::refresh_sources_with_options_and_id(const RefreshTarget& target,
                                                           const source_contracts::SourceCancellationToken& cancellation,
                                                           std::size_t concurrency,
                                                           std::optional<std::string> operation_id)
    -> Result<RefreshReport> {
  // Resolved before the scan starts, so an empty list or an unknown first source is refused with
  // nothing registered, saved or published.
  ORVANE_TRY(request, refresh_request(target));
  request->operation_id = detail::choose_operation_id(std::move(operation_id));
  RefreshReport report;
  ORVANE_TRY(warnings, run_scan(*request, cancellation, concurrency, [&](const ScanControl& scan) -> LifecycleRun {
    auto refreshed = lifecycle_->refresh_sources_with_progress_control(target, scan);
    if (!refreshed) return {Outcome{}, std::move(refreshed).error()};
    report = std::move(*refreshed);
    return {refresh_outcome(report), std::nullopt};
  }));
  // A record that could not be finished shows up as one more diagnostic on a refresh that
  // otherwise counts as successful.
  report.diagnostics.insert(report.diagnostics.end(), warnings->begin(), warnings->end());
  return report;
}

auto DiscoveryFeature::refresh_sources(const RefreshTarget& target,
                                       const source_contracts::SourceCancellationToken& cancellation)
    -> Result<RefreshReport> {
  // With no id passed in, one is chosen inside, and the caller first sees it in the published
  // operation.
  return refresh_sources_with_options_and_id(target, cancellation, default_scan_concurrency, std::nullopt);
}

}  // namespace orvane::discovery::feature
