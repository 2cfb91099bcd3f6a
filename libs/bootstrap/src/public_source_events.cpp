/*
 * Both handlers check the provider id before projecting, so a bundled-skills event costs no copy;
 * other events reach the held sink, which must not be null, as projected copies.
 */
#include "public_source_events.hpp"

#include "orvane/bootstrap/public_projection.hpp"

namespace orvane::bootstrap {

void PublicSourceEvents::publish(const sources::SourceOperation& operation) {
  if (operation.source_scope.provider_id == bundled_skills_provider_id) return;
  sink_->publish(public_projection::source_operation(operation));
}

void PublicSourceEvents::publish_preview(const sources::SourceOperationProgress& progress) {
  if (progress.provider_id == bundled_skills_provider_id) return;
  sink_->publish_preview(public_projection::source_operation_progress(progress));
}

}  // namespace orvane::bootstrap
