// Restoring the cloud state after the user reviewed it: prepare, preview, apply with the
// chosen protection of the local library.

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/sync-contracts/port.hpp"
#include "review_flows.hpp"

namespace orvane::membership_sync {

using BaselineKind = SnapshotBaselineError::Kind;
using ReviewError = SnapshotSyncReviewError;
using Choice = sync_contracts::SnapshotSyncProtectionChoice;

// The token is computed again on each call rather than stored. apply_review relies on this: it
// calls preview() and compares the result with the token the user sent back. A failed import check
// returns before any token is made.
std::expected<SnapshotSyncReviewPreview, ReviewError> PreparedSnapshotSyncReview::preview() const {
  ORVANE_TRY_VOID(review_flow::same_import(prepared, identity));
  ORVANE_TRY(token, identity.confirmation());
  ORVANE_TRY(response, prepared.preview_response());
  return SnapshotSyncReviewPreview{std::move(response->preview), std::move(*token), identity.remote.accepted,
                                   std::move(response->sources)};
}

// Captures the local tree, observes the cloud against it, then prepares the import and ties both
// to an identity. Nothing is applied here; the returned bundle is what preview() shows and
// apply_review() later checks.
std::expected<PreparedSnapshotSyncReview, ReviewError> SnapshotSyncCoordinator::prepare_review(
    const SnapshotSyncBinding& binding, const AccountAccess& access, const SnapshotSourceMappings& mappings,
    std::int64_t now_seconds) {
  ORVANE_TRY_VOID(observe_generation(binding, access));
  ORVANE_TRY(local_tree, feature_.capture_for_sync(guard(access)));
  ORVANE_TRY(observation, service_.observe_review(binding, access, *local_tree, now_seconds));

  // The lease is taken only once the cloud has been observed. It covers decoding and preparing the
  // import, and is reset before returning, so it is not held while the user decides.
  ORVANE_TRY(held, lease(access));
  ORVANE_TRY(cloud, review_flow::decoded(observation->cloud_tree));
  ORVANE_TRY(prepared, feature_.prepare_snapshot_import(*cloud, mappings));
  // The import preview carries its own digest of the library. If that differs from the tree
  // captured above, the library changed in between and the cloud observation was made against an
  // outdated state.
  if (snapshot_format::snapshot_digest(*local_tree) != prepared->preview.local_digest)
    return std::unexpected(SnapshotSyncApplyError(SnapshotApplyError::Kind::Stale));
  ORVANE_TRY(identity, review_flow::identity(*prepared, *observation, access, mappings));
  // The token is discarded; the call makes a failure to build it surface now instead of in the
  // later preview.
  ORVANE_TRY_VOID(identity->confirmation());
  held->reset();
  return PreparedSnapshotSyncReview{std::move(*prepared), std::move(*identity), std::move(*observation), mappings};
}

// Both the library content and the stored baseline must still match the observation. An unchanged
// library is not enough: if another pass has stored a different baseline since, the result is
// still Stale.
std::expected<void, ReviewError> SnapshotSyncCoordinator::check_unchanged(const AccountAccess& access,
                                                                          const ObservedReview& observation,
                                                                          std::string_view local_digest) const {
  ORVANE_TRY(local_tree, feature_.capture_for_sync(guard(access)));
  if (snapshot_format::snapshot_digest(*local_tree) != local_digest) return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY(stored, baselines_.sync_baseline(observation.cloud_baseline.binding));
  if (*stored != observation.local_baseline) return std::unexpected(BaselineKind::Stale);
  return {};
}

std::expected<AppliedSnapshotReview, ReviewError> SnapshotSyncCoordinator::apply_review(
    const PreparedSnapshotSyncReview& prepared, const AccountAccess& access,
    const sync_contracts::SnapshotSyncReviewRequest& request, std::int64_t now_seconds) {
  ORVANE_TRY(preview, prepared.preview());
  // The token, the source mappings and the requester must all match what was prepared. This runs
  // before anything is captured, protected or written, so a mismatch leaves no trace.
  if (request.confirmation != preview->confirmation || request.mappings != prepared.mappings ||
      !review_flow::same_requester(prepared.identity, access))
    return std::unexpected(ReviewError::confirmation_required());
  const ObservedReview& observation = prepared.observation;
  ORVANE_TRY_VOID(check_unchanged(access, observation, preview->preview.local_digest));

  // The observed cloud baseline is the target unless the local state is saved to the cloud first.
  // That save yields a baseline of its own, which then replaces this one.
  SnapshotSyncBaseline target = observation.cloud_baseline;
  SnapshotImportProtectionReceipt receipt;
  if (std::holds_alternative<Choice::CloudVersion>(request.protection.value)) {
    ORVANE_TRY(kept, service_.protect_review_locally_saved_state(observation, access, now_seconds, prepared.mappings));
    receipt = {SnapshotImportProtectionReceipt::CloudVersion{kept->protection, kept->baseline.accepted}};
    target = std::move(kept->baseline);
  } else {
    // The observation is revalidated before any backup is made, so an outdated review fails
    // without leaving one behind.
    ORVANE_TRY_VOID(service_.revalidate_review(observation, access));
    // Stays empty unless a local backup folder was chosen; the protection call receives the empty
    // value in that case.
    std::optional<std::filesystem::path> destination;
    if (const auto* local = std::get_if<Choice::LocalBackup>(&request.protection.value)) {
      ORVANE_TRY(resolved, backup::destination(local->folder));
      destination = std::move(*resolved);
    }
    ORVANE_TRY(taken, feature_.protect_history_restore(guard(access), observation.local_digest, destination));
    receipt = std::move(*taken);
    // The intent records the protection as already completed, so it can only be built once the
    // receipt exists.
    sync_contracts::SnapshotReviewedSyncIntent intent{
        prepared.mappings, sync_contracts::SnapshotPendingProtection::completed(receipt), std::nullopt};
    auto recorded =
        service_.record_reviewed_operation(observation, access, observation.cloud_baseline.accepted.revision, intent);
    // Protection has been taken by now, so the error carries the receipt and the caller can still
    // report what was kept.
    if (!recorded) return std::unexpected(ReviewError::protected_by(receipt, std::move(recorded).error()));
  }

  // The baseline seen during the review goes along with the target, so the request names both the
  // state it starts from and the one it moves to.
  const SnapshotSyncApplyRequest apply{prepared.prepared, observation.cloud_tree, target, observation.local_baseline};
  // A failure here is combined with the receipt, since the local state was protected in either
  // branch above.
  ORVANE_TRY(applied, base::failure_as(feature_.apply_reviewed_sync(guard(access), apply),
                                       review_flow::protected_apply_of(receipt)));
  // The library and its baseline are committed: the next pass closes a journal left open.
  (void)service_.finish_reviewed_operation(applied->baseline);
  return AppliedSnapshotReview{std::move(applied->imported), applied->baseline.accepted, std::move(receipt)};
}

nlohmann::ordered_json to_json(const SnapshotSyncReviewPreview& preview) {
  nlohmann::ordered_json json = sync_contracts::to_json(preview.preview);
  json["confirmation"] = preview.confirmation;
  json["remote"] = sync_contracts::to_json(preview.remote);
  // Created explicitly as an array: a default-constructed json value is null, so a preview without
  // sources would otherwise serialise as null instead of [].
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const auto& source : preview.sources) sources.push_back(sync_contracts::to_json(source));
  json["sources"] = std::move(sources);
  return json;
}

nlohmann::ordered_json to_json(const SnapshotHistoryRestorePreview& preview) {
  nlohmann::ordered_json json{{"accountId", preview.account_id},
                              {"deviceId", preview.device_id},
                              {"generation", preview.generation}};
  // Held in a variable: a range over items() of a temporary would outlive the temporary.
  nlohmann::ordered_json review = to_json(preview.review);
  // The review fields are lifted to the top level beside the account fields rather than nested.
  // Assignment by key replaces an existing entry, so key names must stay distinct; "selected" is
  // written last.
  for (auto& [key, value] : review.items()) json[key] = std::move(value);
  json["selected"] = sync_contracts::to_json(preview.selected);
  return json;
}

nlohmann::ordered_json to_json(const AppliedSnapshotReview& applied) {
  return {{"imported", sync_contracts::to_json(applied.imported)},
          {"accepted", sync_contracts::to_json(applied.accepted)},
          {"protection", sync_contracts::to_json(applied.protection)}};
}

}  // namespace orvane::membership_sync
