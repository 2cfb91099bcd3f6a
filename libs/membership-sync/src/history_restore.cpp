// Restoring a retained cloud version: prepare, preview, validate, apply. Once the restore has
// begun (a protection may exist, the cloud may have moved), every failure carries how far it came.

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "review_flows.hpp"

namespace orvane::membership_sync {

using BaselineKind = SnapshotBaselineError::Kind;
using ReviewError = SnapshotSyncReviewError;
using Choice = sync_contracts::SnapshotSyncProtectionChoice;

// Checks that the prepared import still matches the identity before making a token, so a mismatch
// yields no confirmation to agree to. The confirmation inside preview_response's answer is left
// out: the one shown comes from the identity and also takes in the history lookup.
// validate_history_application calls this again and compares tokens, so the same review must keep
// giving the same text.
std::expected<SnapshotHistoryRestorePreview, ReviewError> PreparedSnapshotHistoryReview::preview() const {
  ORVANE_TRY_VOID(review_flow::same_import(prepared, identity));
  ORVANE_TRY(token, identity.history_confirmation(lookup));
  ORVANE_TRY(response, prepared.preview_response());
  return SnapshotHistoryRestorePreview{
      lookup.account_id, identity.device_id, lookup.generation,
      SnapshotSyncReviewPreview{std::move(response->preview), std::move(*token), identity.remote.accepted,
                                std::move(response->sources)},
      lookup.version};
}

std::expected<PreparedSnapshotHistoryReview, ReviewError> SnapshotSyncCoordinator::prepare_history_restore(
    const SnapshotSyncBinding& binding, const AccountAccess& access, const SnapshotGitRevision& selected,
    const SnapshotSourceMappings& mappings, std::int64_t now_seconds) {
  ORVANE_TRY_VOID(observe_generation(binding, access));
  // This capture holds the account lease just for its own duration. The observation and the
  // history lookup then run without a lease held here, which is why the local digest is compared
  // again further down.
  ORVANE_TRY(local_tree, feature_.capture_for_sync(guard(access)));
  ORVANE_TRY(observation, service_.observe_review(binding, access, *local_tree, now_seconds));
  ORVANE_TRY(target, service_.history_target(*observation, access, selected));

  ORVANE_TRY(held, lease(access));
  ORVANE_TRY(retained, review_flow::decoded(target->tree));
  ORVANE_TRY(prepared, feature_.prepare_snapshot_import(*retained, mappings));
  // The import planning captured the library anew. If the library changed after the first capture,
  // for example because a skill was enabled meanwhile, the two digests differ and the review would
  // describe a library that is gone.
  if (prepared->preview.local_digest != observation->local_digest) return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY(identity, review_flow::identity(*prepared, *observation, access, mappings));
  // The token itself is dropped. Making it once here lets a review that cannot be confirmed fail
  // during preparation instead of at its preview.
  ORVANE_TRY_VOID(identity->history_confirmation(target->lookup));
  held->reset();
  return PreparedSnapshotHistoryReview{std::move(*prepared), std::move(*identity), std::move(*observation),
                                       std::move(target->lookup), std::move(target->tree)};
}

std::expected<SnapshotHistoryRestorePreview, ReviewError> SnapshotSyncCoordinator::preview_history_restore(
    const SnapshotSyncBinding& binding, const AccountAccess& access, const SnapshotGitRevision& selected,
    const SnapshotSourceMappings& mappings, std::int64_t now_seconds) {
  ORVANE_TRY(prepared, prepare_history_restore(binding, access, selected, mappings, now_seconds));
  return prepared->preview();
}

// Runs twice in apply_history_restore, before and after the protection is written, so it must stay
// free of side effects.
std::expected<void, ReviewError> SnapshotSyncCoordinator::validate_history_application(
    const PreparedSnapshotHistoryReview& prepared, const AccountAccess& access,
    const SnapshotHistoryRestoreRequest& request) const {
  if (request.revision != prepared.lookup.version.revision) return std::unexpected(ReviewError::confirmation_required());
  ORVANE_TRY(preview, prepared.preview());
  // A wrong token, other source mappings and another requester give the same answer: the user has
  // to confirm again.
  if (request.confirmation != preview->review.confirmation || request.mappings != prepared.identity.source_mappings ||
      !review_flow::same_requester(prepared.identity, access))
    return std::unexpected(ReviewError::confirmation_required());
  return check_unchanged(access, prepared.observation, preview->review.preview.local_digest);
}

std::expected<AppliedSnapshotReview, SnapshotHistoryRestoreError> SnapshotSyncCoordinator::apply_history_restore(
    const PreparedSnapshotHistoryReview& prepared, const AccountAccess& access,
    const SnapshotHistoryRestoreRequest& request, std::int64_t now_seconds) {
  ORVANE_TRY_VOID(validate_history_application(prepared, access, request));
  // Lives outside the lambda, which fills it by reference, so the error path at the end can still
  // report a protection written before a later step failed.
  sync_contracts::SnapshotHistoryRestoreProgress progress;
  auto restored = [&]() -> std::expected<AppliedSnapshotReview, ReviewError> {
    const ObservedReview& observation = prepared.observation;
    const bool keep_cloud_version = std::holds_alternative<Choice::CloudVersion>(request.protection.value);
    if (!keep_cloud_version) {
      // Stays empty unless a local backup was chosen; protect_import then answers with a
      // DirectOverwrite receipt and writes no folder.
      std::optional<std::filesystem::path> destination;
      if (const auto* local = std::get_if<Choice::LocalBackup>(&request.protection.value)) {
        ORVANE_TRY(resolved, backup::destination(local->folder));
        destination = std::move(*resolved);
      }
      ORVANE_TRY(taken, feature_.protect_history_restore(guard(access), observation.local_digest, destination));
      progress.protection = std::move(*taken);
    }
    // Nothing may have moved while the protection was written.
    ORVANE_TRY_VOID(validate_history_application(prepared, access, request));

    ORVANE_TRY(publication, service_.prepare_history_publication(observation, prepared.lookup, prepared.tree,
                                                                 keep_cloud_version, now_seconds));
    std::optional<sync_contracts::SnapshotPendingProtection> protection;
    // With the cloud version as protection, progress.protection is still empty at this point, so
    // the publication has to supply one. If neither does, the restore stops before publishing.
    if (publication->protection) {
      protection = {sync_contracts::SnapshotPendingProtection::CloudVersion{*publication->protection}};
    } else if (progress.protection) {
      protection = sync_contracts::SnapshotPendingProtection::completed(*progress.protection);
    }
    if (!protection) return std::unexpected(BaselineKind::Invalid);
    publication->reviewed = sync_contracts::SnapshotReviewedSyncIntent{request.mappings, std::move(*protection),
                                                                       prepared.lookup};
    // Publishing comes before the local apply because the apply needs the baseline it returns. A
    // failure from here on may leave the cloud ahead of the library, which the attached progress
    // lets the caller see.
    ORVANE_TRY(baseline,
               service_.publish_history_restore(observation, access, prepared.lookup, *publication, progress));

    ORVANE_TRY(applied, feature_.apply_reviewed_sync(guard(access),
                                                     SnapshotSyncApplyRequest{prepared.prepared, prepared.tree,
                                                                              *baseline, observation.local_baseline}));
    // The library and its baseline are committed: the next pass closes a journal left open.
    (void)service_.finish_reviewed_operation(applied->baseline);
    // A local backup or an overwrite filled this before publishing. For a cloud version it is
    // present just when publish_history_restore, which is also handed the progress, recorded it.
    // The dereference below depends on it.
    if (!progress.protection) return std::unexpected(BaselineKind::Invalid);
    return AppliedSnapshotReview{std::move(applied->imported), applied->baseline.accepted, *progress.protection};
  }();
  if (!restored) return std::unexpected(SnapshotHistoryRestoreError::with_progress(std::move(restored).error(), progress));
  return std::move(*restored);
}

}  // namespace orvane::membership_sync
