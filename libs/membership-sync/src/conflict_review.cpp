// Settling merge conflicts: the decisions are evaluated against a fresh observation; once none
// is open the resolved snapshot gets a token, and the apply publishes it before it overwrites
// the library.

#include <algorithm>

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "review_flows.hpp"

namespace orvane::membership_sync {

using BaselineKind = SnapshotBaselineError::Kind;
using ReviewError = SnapshotSyncReviewError;

namespace {

// Equal sizes plus a match for every requested entry make the maps equal, as keys are unique. With
// one requested entry and two prepared ones, the lookup alone would pass; the size check rejects
// it. Values are compared as paths, so "a//b" equals "a/b".
bool same_mappings(const std::map<std::string, std::string>& requested, const SnapshotSourceMappings& prepared) {
  return requested.size() == prepared.size() &&
         std::ranges::all_of(requested, [&](const auto& entry) {
           auto found = prepared.find(entry.first);
           return found != prepared.end() && found->second == std::filesystem::path(entry.second);
         });
}

}  // namespace

// An empty result is not an error: it means there is no prepared import yet, as while conflicts
// are open. The token is built from the base tree digest and the resolutions as well as the
// identity, so it belongs to one set of decisions.
std::expected<std::optional<std::string>, ReviewError> PreparedSnapshotConflictReview::confirmation() const {
  if (!prepared || !identity) return std::nullopt;
  ORVANE_TRY_VOID(review_flow::same_import(*prepared, *identity));
  ORVANE_TRY(token, identity->resolution_confirmation(snapshot_format::snapshot_digest(observation.base_tree),
                                                      resolutions));
  return std::move(*token);
}

std::expected<sync_contracts::SnapshotSyncConflictPreview, ReviewError> PreparedSnapshotConflictReview::preview() const {
  ORVANE_TRY(token, confirmation());
  sync_contracts::SnapshotSyncConflictPreview view{{}, token->value_or(""), observation.review.cloud_baseline.accepted,
                                                   {}, std::nullopt};
  if (prepared) {
    ORVANE_TRY(impact, prepared->preview_response());
    // The import's own confirmation is replaced, so the impact and the surrounding view carry the
    // same token.
    impact->confirmation = token->value_or("");
    view.impact = std::move(*impact);
  }
  for (const auto& decided_conflict : decided) view.decisions.push_back(sync_contracts::decision_view(decided_conflict));
  for (const auto& open_conflict : open) view.conflicts.push_back(sync_contracts::conflict_view(open_conflict));
  return view;
}

std::expected<PreparedSnapshotConflictReview, ReviewError> SnapshotSyncCoordinator::prepare_conflict_resolution(
    const SnapshotSyncBinding& binding, const AccountAccess& access,
    const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
    const SnapshotSourceMappings& mappings, std::int64_t now_seconds) {
  ORVANE_TRY_VOID(observe_generation(binding, access));
  ORVANE_TRY(local_tree, feature_.capture_for_sync(guard(access)));
  ORVANE_TRY(observation, service_.observe_resolution(binding, access, *local_tree, now_seconds));
  // Evaluates the decisions against the base, local and cloud trees of this observation. What it
  // returns are the conflicts still undecided.
  auto open = review_snapshot_resolution(observation->base_tree, observation->local_tree,
                                         observation->review.cloud_tree, service_.text_merger(), resolutions);
  if (!open) return std::unexpected(SnapshotSyncError(std::move(open).error()));

  PreparedSnapshotConflictReview review{std::nullopt, std::move(*observation), std::move(*open), {}, resolutions,
                                        std::nullopt, std::nullopt, mappings};
  // With conflicts left, the review goes back without import or identity, so confirmation() yields
  // no token and the apply refuses it. No lease is taken on this path.
  if (!review.open.empty()) return review;

  ORVANE_TRY(held, lease(access));
  ORVANE_TRY(resolved, service_.resolve_conflicts(review.observation, resolutions));
  if (!resolved->tree) return std::unexpected(ReviewError::confirmation_required());
  ORVANE_TRY(target, review_flow::decoded(*resolved->tree));
  ORVANE_TRY(prepared, feature_.prepare_snapshot_import(*target, mappings));
  // Guards against a library change between the capture and the import preparation; the decisions
  // were evaluated against the captured tree.
  if (prepared->preview.local_digest != review.observation.review.local_digest)
    return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY(identity, review_flow::identity(*prepared, review.observation.review, access, mappings));
  // The tree is moved only now because the import above was prepared from its decoded form. It is
  // kept since the apply publishes this very tree.
  review.resolved_tree = std::move(resolved->tree);
  review.decided = std::move(resolved->decisions);
  review.prepared = std::move(*prepared);
  review.identity = std::move(*identity);
  // Both import and identity are set at this point, so the call really builds the token and any
  // failure shows up here.
  ORVANE_TRY_VOID(review.confirmation());
  held->reset();
  return review;
}

std::expected<AppliedSnapshotReview, ReviewError> SnapshotSyncCoordinator::apply_conflict_resolution(
    const PreparedSnapshotConflictReview& prepared, const AccountAccess& access,
    const sync_contracts::SnapshotSyncConflictRequest& request, std::int64_t now_seconds) {
  ORVANE_TRY(token, prepared.confirmation());
  // The test for a missing token must come first: the comparison after it dereferences the
  // optional. The resolutions are compared too, so the request must repeat exactly the decisions
  // that were prepared.
  if (!*token || request.confirmation != **token || request.resolutions != prepared.resolutions ||
      !same_mappings(request.mappings, prepared.mappings) || !prepared.identity ||
      !review_flow::same_requester(*prepared.identity, access))
    return std::unexpected(ReviewError::confirmation_required());
  const ObservedResolution& observation = prepared.observation;
  // Runs before publishing, so a library or baseline that changed since the review stops the apply
  // while the cloud is still untouched.
  ORVANE_TRY_VOID(check_unchanged(access, observation.review, observation.review.local_digest));
  if (!prepared.resolved_tree || !prepared.prepared) return std::unexpected(ReviewError::confirmation_required());

  // The local state stays in the cloud history as a parent of the resolution.
  sync_contracts::SnapshotReviewedSyncIntent intent{
      prepared.mappings,
      {sync_contracts::SnapshotPendingProtection::CloudVersion{observation.review.local_revision}},
      std::nullopt};
  // Publishing comes before the local apply, so if it fails the library has not been overwritten.
  // The baseline it returns becomes the target of the apply below.
  ORVANE_TRY(baseline,
             service_.publish_resolution(observation, access, *prepared.resolved_tree, now_seconds, intent));
  // The receipt needs the accepted state that publishing returned, so it cannot be built earlier.
  SnapshotImportProtectionReceipt receipt = intent.protection.receipt(baseline->accepted);

  const SnapshotSyncApplyRequest apply{*prepared.prepared, *prepared.resolved_tree, *baseline,
                                       observation.review.local_baseline};
  // The resolution is already published when this runs. A failure therefore carries the receipt,
  // which tells the caller where the earlier local state is kept.
  ORVANE_TRY(applied, base::failure_as(feature_.apply_reviewed_sync(guard(access), apply),
                                       review_flow::protected_apply_of(receipt)));
  // The library and its baseline are committed: the next pass closes a journal left open.
  (void)service_.finish_reviewed_operation(applied->baseline);
  return AppliedSnapshotReview{std::move(applied->imported), applied->baseline.accepted, std::move(receipt)};
}

}  // namespace orvane::membership_sync
