// Removing a saved source as a tracked operation.

#include <algorithm>

#include "feature_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/discovery_feature.hpp"

namespace orvane::discovery::feature {

// Saves and publishes a running operation, removes the source, then saves and publishes the end
// state. Failures before the running record is attempted are returned plain; from then on they
// carry the operation id, so the caller can relate them to the record.
auto DiscoveryFeature::remove_source_with_id(std::string_view source_id, std::optional<std::string> operation_id)
    -> Result<RemoveReport> {
  // Held until the end has been published.
  ORVANE_TRY(guard, mutations_->acquire_source(source_id));
  // `stored` points into this snapshot, so `state` has to stay alive until the provider id has
  // been copied into the operation.
  ORVANE_TRY(state, lifecycle_->snapshot());
  const auto stored = std::find_if(state->sources.begin(), state->sources.end(),
                                   [&](const auto& source) { return source.id == source_id; });
  if (stored == state->sources.end()) {
    return std::unexpected(SourceLifecycleError::source_not_found(std::string(source_id)));
  }

  const std::string id = detail::choose_operation_id(std::move(operation_id));
  sources::SourceOperation operation =
      detail::running_operation(id, sources::SourceOperationKind::RemoveSource, {std::string(source_id)},
                                {stored->provider_id, std::string(source_id)}, /*cancellable=*/false);
  // The record is saved before anything is removed: if this fails, the source is untouched and no
  // event has gone out.
  if (auto saved = operations_->save_source_operation(operation); !saved) {
    return std::unexpected(SourceCommandError::for_operation(id, detail::repository_failure(std::move(saved).error())));
  }
  events_->publish(operation);

  auto removed = lifecycle_->remove_source(source_id);
  if (removed) {
    // Done after a successful removal; a failed one keeps what is known about the source's
    // updates.
    forget_updates_of(source_id);
    operation.state = sources::SourceOperationState::Completed;
    operation.diagnostics = removed->warnings;
  } else {
    operation.state = sources::SourceOperationState::Failed;
    operation.message = removed.error().message();
    operation.diagnostics = {source_operation_error(removed.error())};
  }

  // Saves the same operation again, now with its end state. If that fails after a successful
  // removal, the caller gets the report with one more warning instead of an error, and no end
  // event is published.
  if (auto saved = operations_->save_source_operation(operation); !saved) {
    const SourceLifecycleError failure = detail::repository_failure(std::move(saved).error());
    // The source is gone; the record is repaired when it is read.
    if (removed) {
      removed->warnings.push_back(detail::committed_warning(failure));
      return std::move(*removed);
    }
    return std::unexpected(SourceCommandError::for_operation(id, failure));
  }
  // Published after the save, so a listener told of the end can already read it from the
  // repository.
  events_->publish(operation);
  if (!removed) return std::unexpected(SourceCommandError::for_operation(id, std::move(removed).error()));
  return std::move(*removed);
}

}  // namespace orvane::discovery::feature
