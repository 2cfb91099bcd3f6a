// The feature's decision calls: the ones that change candidates run under their mutation guard.

#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/base/try.hpp"

namespace orvane::discovery::feature {

namespace {

BatchDecisionError decisions_unavailable(std::string item_id) {
  return preflight_with_code(std::move(item_id), "operation_not_supported", "candidate decisions are unavailable");
}

}  // namespace

// The batch is guarded as a whole: the ids of its changes go into a single acquire call, so no
// decision is written before the guard covers them. An empty batch has no candidate to blame, so
// its errors carry the id "discovery".
std::expected<std::vector<std::string>, BatchDecisionError> DiscoveryFeature::set_confirmed_decisions(
    const std::vector<sources::DecisionChange>& changes, std::optional<std::string_view> confirmation) {
  const std::string first = changes.empty() ? std::string("discovery") : changes.front().item_id;
  if (!decisions_) return std::unexpected(decisions_unavailable(first));
  std::vector<std::string> item_ids;
  item_ids.reserve(changes.size());
  for (const auto& change : changes) item_ids.push_back(change.item_id);
  // The guard is a named local because it has to outlive the service call in the return below; as
  // a temporary it would be released before the decisions are written. A refusal is reported under
  // the first change's id, whichever candidate caused it.
  ORVANE_TRY(guard, CandidateSteps(first).refused(mutations_->acquire_candidates(item_ids)));
  return decisions_->set_confirmed_decisions(changes, confirmation);
}

std::expected<std::string, BatchDecisionError> DiscoveryFeature::resolve_conflict(
    std::string_view item_id, sources::ConflictResolution resolution, std::optional<std::string_view> new_name) {
  if (!decisions_) return std::unexpected(decisions_unavailable(std::string(item_id)));
  // The same guard as for a batch, taken for this one candidate and held until the service has
  // answered.
  ORVANE_TRY(guard, CandidateSteps(item_id).refused(mutations_->acquire_candidates({std::string(item_id)})));
  return decisions_->resolve_conflict(item_id, resolution, new_name);
}

std::expected<DecisionPreview, BatchDecisionError> DiscoveryFeature::preview_decisions(
    const std::vector<sources::DecisionChange>& changes) {
  if (!decisions_) return std::unexpected(decisions_unavailable(changes.empty() ? "discovery" : changes.front().item_id));
  ORVANE_TRY(preview, decisions_->preview_decisions(changes));
  // This check runs after the preview, so a batch that fails both reports the preview's error, and
  // a preview is handed out only when both passed. No mutation guard is taken here.
  ORVANE_TRY_VOID(decisions_->check_managed_content(changes));
  return std::move(*preview);
}

std::expected<content_contracts::ContentComparison, BatchDecisionError> DiscoveryFeature::compare_candidate(
    std::string_view item_id) {
  if (!decisions_) return std::unexpected(decisions_unavailable(std::string(item_id)));
  return decisions_->compare_candidate(item_id);
}

}  // namespace orvane::discovery::feature
