// Reading operations back: one by id, reconciled with the cross-process control, and cancelling.

#include <algorithm>

#include "feature_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/discovery_feature.hpp"

namespace orvane::discovery::feature {

using source_contracts::SourceProviderError;
using sources::SourceOperation;
using sources::SourceOperationKind;
using sources::SourceOperationState;

namespace {

constexpr std::string_view interrupted_failure = "refresh_interrupted";

void mark_interrupted(SourceOperation& operation, const std::vector<std::string>& failures) {
  operation.state = SourceOperationState::Failed;
  operation.diagnostics.clear();
  for (const auto& failure : failures) {
    operation.diagnostics.emplace_back(interrupted_failure, failure, /*retryable=*/true);
  }
}

bool registers_with_control(SourceOperationKind kind) {
  return kind == SourceOperationKind::AddSource || kind == SourceOperationKind::DiscoverSources ||
         kind == SourceOperationKind::RefreshSources;
}

}  // namespace

std::expected<SourceOperation, SourceLifecycleError> DiscoveryFeature::reconcile_operation(SourceOperation operation) {
  return reconcile_with(std::move(operation), nullptr);
}

std::expected<SourceOperation, SourceLifecycleError> DiscoveryFeature::reconcile_with(
    SourceOperation operation, const sources::DiscoveryStateSnapshot* state) {
  if (operation.state != SourceOperationState::Running) return operation;

  // A removal is not registered with the control. Its record still running while its source is
  // gone means the removal was committed but its end could not be recorded.
  if (operation.kind == SourceOperationKind::RemoveSource) {
    if (!operation.source_scope.source_id) return operation;
    std::optional<sources::DiscoveryStateSnapshot> read;
    if (state == nullptr) {
      ORVANE_TRY(snapshot, discovery_state_->snapshot());
      read = std::move(*snapshot);
      state = &*read;
    }
    const bool present = std::any_of(state->sources.begin(), state->sources.end(), [&](const auto& source) {
      return source.id == *operation.source_scope.source_id;
    });
    if (!present) operation.state = SourceOperationState::Completed;
    return operation;
  }

  ORVANE_TRY(status, control_->status(operation.id));
  if (!*status) {
    // A scan registers before its first record is saved, and its control state names it for as
    // long as it runs; a running scan the control no longer knows died and was followed by
    // another operation of its provider.
    if (registers_with_control(operation.kind)) mark_interrupted(operation, {std::string(interrupted_failure)});
    return operation;
  }
  const auto& known = **status;
  operation.cancellable = known.cancellable;
  operation.cancel_requested = known.cancel_requested;
  if (known.state == SourceOperationState::Failed &&
      std::find(known.failures.begin(), known.failures.end(), interrupted_failure) != known.failures.end()) {
    mark_interrupted(operation, known.failures);
  } else if (known.state != SourceOperationState::Running) {
    // The run told the control its end but could not save it.
    operation.state = known.state;
  }
  return operation;
}

std::expected<std::optional<SourceOperation>, SourceLifecycleError> DiscoveryFeature::operation(
    std::string_view operation_id) {
  ORVANE_TRY(stored, operations_->source_operation(operation_id));
  if (!*stored) return std::optional<SourceOperation>();
  ORVANE_TRY(reconciled, reconcile_operation(std::move(**stored)));
  return std::optional<SourceOperation>(std::move(*reconciled));
}

std::expected<SourceOperation, SourceLifecycleError> DiscoveryFeature::cancel_operation(
    std::optional<std::string_view> operation_id) {
  SourceOperation chosen;
  if (operation_id) {
    ORVANE_TRY(found, operation(*operation_id));
    if (!*found) return std::unexpected(SourceLifecycleError::source_not_found(std::string(*operation_id)));
    chosen = std::move(**found);
  } else {
    ORVANE_TRY(snapshot, query());
    std::vector<SourceOperation> running;
    for (auto& listed : snapshot->operations) {
      if (listed.state == SourceOperationState::Running) running.push_back(std::move(listed));
    }
    if (running.empty()) return std::unexpected(SourceLifecycleError::source_not_found("active source operation"));
    if (running.size() > 1) {
      return std::unexpected(SourceLifecycleError::operation_not_supported("multiple source operations are active"));
    }
    chosen = std::move(running.front());
  }
  if (chosen.state != SourceOperationState::Running || !chosen.cancellable) {
    return std::unexpected(SourceLifecycleError::operation_not_supported("source operation cannot be cancelled"));
  }

  ORVANE_TRY(status, control_->request_cancel(chosen.id));
  chosen.cancellable = status->cancellable;
  chosen.cancel_requested = status->cancel_requested;

  // Only the flags are stored, so an end the run saved meanwhile is kept; that end is then the
  // answer, and its owner has published it.
  ORVANE_TRY(stored, operations_->save_cancel_request(chosen));
  if (!*stored) {
    ORVANE_TRY(ended, operation(chosen.id));
    if (*ended) return std::move(**ended);
    return std::unexpected(SourceLifecycleError::source_not_found(chosen.id));
  }
  events_->publish(chosen);
  return chosen;
}

}  // namespace orvane::discovery::feature
