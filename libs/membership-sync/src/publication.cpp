// Publishing what the user reviewed: a cloud restore with a retained local state, a history
// restore and a conflict resolution. Each re-observes both sides before writing anything.

#include <algorithm>

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "sync_steps.hpp"

namespace orvane::membership_sync {

using namespace steps;
using sync_contracts::SnapshotHistoryLookup;
using Tree = snapshot_format::SnapshotFileTree;

namespace {

// Keeps the order of the parents and avoids naming one commit twice, as would happen when the
// local and cloud revisions are the same.
void add_unless_listed(std::vector<SnapshotGitRevision>& parents, const SnapshotGitRevision& revision) {
  if (std::find(parents.begin(), parents.end(), revision) == parents.end()) parents.push_back(revision);
}

}  // namespace

// Captures both sides as one observation. The later publishing steps compare against its revisions
// and digest, so they act only on the state that was reviewed.
base::Result<ObservedReview, SnapshotSyncError> SnapshotSyncService::observe_review(const SnapshotSyncBinding& binding,
                                                                                    const AccountAccess& access,
                                                                                    const Tree& local_tree,
                                                                                    std::int64_t commit_time) {
  ORVANE_TRY(run, capture_and_observe(binding, access, local_tree, commit_time));
  ORVANE_TRY(cloud, observed(*run));
  if (!*cloud) return std::unexpected(SyncKind::CloudStateRequired);
  // Braced initialisers run left to right, so the baseline is moved out before take_tree consumes
  // the cloud value.
  return ObservedReview{run->local_revision, snapshot_format::snapshot_digest(local_tree),
                        std::move((*cloud)->baseline), run->baseline, std::move(**cloud).take_tree()};
}

// Confirms that the cloud still stands where the review saw it, and returns the repository the
// caller then pushes to.
base::Result<SnapshotPreparedRepository, SnapshotSyncError> SnapshotSyncService::revalidate_review(
    const ObservedReview& observation, const AccountAccess& access) {
  const SnapshotSyncBinding& binding = observation.cloud_baseline.binding;
  if (access.account_id != binding.account_id) return std::unexpected(RemoteKind::BindingMismatch);
  SnapshotPreparedRepository repository = binding.prepared_repository();
  ORVANE_TRY(head, transport_->fetch(repository, access));
  ORVANE_TRY(state, acceptance_->accepted(repository, access.access_token));
  // The fetched git head and the accepted state must both name the reviewed revision; a difference
  // in either, or in account or generation, counts as a remote change.
  if (state->account_id != repository.account_id || state->generation != repository.generation ||
      state->accepted != observation.cloud_baseline.accepted || *head != observation.cloud_baseline.accepted.revision)
    return std::unexpected(remote_changed());
  return repository;
}

// Keeps the local tree in the cloud's history while the cloud's content stays as it is. With cloud
// revision C and local revision L, the protection commit P holds the local tree with parents C and
// L, and the restore commit holds the cloud tree with P as its only parent. Pushing the restore
// commit therefore makes P and L reachable.
base::Result<SnapshotSyncService::ProtectedReview, SnapshotSyncError>
SnapshotSyncService::protect_review_locally_saved_state(const ObservedReview& observation, const AccountAccess& access,
                                                        std::int64_t commit_time,
                                                        const sync_contracts::SnapshotSourceMappings& mappings) {
  ORVANE_TRY(repository, revalidate_review(observation, access));
  ORVANE_TRY(local_tree, git_store_->read(observation.local_revision));
  // The tree is read again by revision, and the digest shows that it is still the one the user
  // reviewed.
  if (snapshot_format::snapshot_digest(*local_tree) != observation.local_digest)
    return std::unexpected(SyncKind::BaselineContentMismatch);
  const SnapshotGitRevision& cloud_revision = observation.cloud_baseline.accepted.revision;
  std::vector<SnapshotGitRevision> parents{cloud_revision};
  add_unless_listed(parents, observation.local_revision);
  ORVANE_TRY(protection, git_store_->create_commit(*local_tree, parents,
                                                   {std::string(protect_before_cloud_restore_message), commit_time}));
  ORVANE_TRY(restore, git_store_->create_commit(observation.cloud_tree, {*protection},
                                                {std::string(retain_cloud_after_protection_message), commit_time}));
  sync_contracts::SnapshotReviewedSyncIntent intent{
      mappings, {sync_contracts::SnapshotPendingProtection::CloudVersion{*protection}}, std::nullopt};
  // The operation is recorded before the push, so a failure to record it returns while the cloud
  // is still untouched.
  ORVANE_TRY_VOID(record_reviewed_operation(observation, access, *restore, intent));
  ORVANE_TRY_VOID(push_exactly(*repository, access, *restore, cloud_revision));
  ORVANE_TRY(accepted, confirm_snapshot_upload(*acceptance_, *repository, access, *restore, observation.cloud_tree));
  // The common ancestor of two commits is the first one itself exactly when it is an ancestor of
  // the second. This proves that the accepted revision really contains the protection commit.
  ORVANE_TRY(retained, git_store_->common_ancestor(*protection, accepted->revision));
  if (*retained != *protection) return std::unexpected(SyncKind::RemoteContentMismatch);
  ORVANE_TRY(projection, projection_digest(observation.cloud_tree));
  return ProtectedReview{{observation.cloud_baseline.binding, std::move(*accepted), std::move(*projection)},
                         std::move(*protection)};
}

// Looks the version up anew in the cloud history and requires the generation of the reviewed
// binding, so a version from before a re-provisioning is refused.
base::Result<SnapshotHistoryLookup, SnapshotSyncError> SnapshotSyncService::retained_target(
    const ObservedReview& observation, const AccountAccess& access, const SnapshotGitRevision& revision) const {
  const SnapshotSyncBinding& binding = observation.cloud_baseline.binding;
  if (access.account_id != binding.account_id) return std::unexpected(RemoteKind::BindingMismatch);
  if (!history_) return std::unexpected(RemoteKind::Unavailable);
  ORVANE_TRY(lookup, history_->history_version(access.account_id, access.access_token, revision));
  ORVANE_TRY_VOID(lookup->validate(access.account_id, revision));
  if (lookup->generation != binding.generation) return std::unexpected(RemoteKind::GenerationChanged);
  return std::move(*lookup);
}

base::Result<SnapshotSyncService::HistoryTarget, SnapshotSyncError> SnapshotSyncService::history_target(
    const ObservedReview& observation, const AccountAccess& access, const SnapshotGitRevision& revision) {
  // The history lookup comes before the fetch, so a version the cloud does not retain is refused
  // without a transfer.
  ORVANE_TRY(lookup, retained_target(observation, access, revision));
  ORVANE_TRY(repository, revalidate_review(observation, access));
  ORVANE_TRY(fetched, transport_->fetch_version(*repository, access, revision));
  if (*fetched != revision) return std::unexpected(remote_changed());
  ORVANE_TRY(tree, git_store_->read(revision));
  // The fetched tree must have the digest recorded in the history, and below it must also decode,
  // before it is offered as a target.
  if (snapshot_format::snapshot_digest(*tree) != lookup->version.snapshot_digest)
    return std::unexpected(SyncKind::RemoteContentMismatch);
  ORVANE_TRY_VOID(decodes(*tree));
  return HistoryTarget{std::move(*lookup), std::move(*tree)};
}

// Builds the commits in the local store only; nothing is pushed or recorded here. The returned
// publication has no reviewed intent yet, and publish_history_restore refuses it until the caller
// has filled that in.
base::Result<HistoryPublication, SnapshotSyncError> SnapshotSyncService::prepare_history_publication(
    const ObservedReview& observation, const SnapshotHistoryLookup& target, const Tree& target_tree, bool protect,
    std::int64_t commit_time) {
  if (snapshot_format::snapshot_digest(target_tree) != target.version.snapshot_digest)
    return std::unexpected(SyncKind::RemoteContentMismatch);
  ORVANE_TRY_VOID(decodes(target_tree));
  // Without protection the restore commit has the cloud revision and the target as parents. With
  // protection, the protection commit takes the cloud and local revisions, and the restore commit
  // has the protection commit and the target.
  std::vector<SnapshotGitRevision> parents{observation.cloud_baseline.accepted.revision};
  std::optional<SnapshotGitRevision> protection;
  if (protect) {
    ORVANE_TRY(local_tree, git_store_->read(observation.local_revision));
    if (snapshot_format::snapshot_digest(*local_tree) != observation.local_digest)
      return std::unexpected(SyncKind::BaselineContentMismatch);
    add_unless_listed(parents, observation.local_revision);
    ORVANE_TRY(commit, git_store_->create_commit(*local_tree, parents,
                                                 {std::string(protect_before_history_restore_message), commit_time}));
    protection = *commit;
    // The cloud revision is left out here because it stays reachable through the protection
    // commit.
    parents = {*commit};
  }
  // When the target is the cloud revision itself and nothing is protected, the restore commit ends
  // up with a single parent.
  add_unless_listed(parents, target.version.revision);
  ORVANE_TRY(restore, git_store_->create_commit(target_tree, parents,
                                                {std::string(restore_retained_version_message), commit_time}));
  return HistoryPublication{std::move(*restore), std::move(protection), std::nullopt};
}

base::Result<SnapshotSyncBaseline, SnapshotSyncError> SnapshotSyncService::publish_history_restore(
    const ObservedReview& observation, const AccountAccess& access, const SnapshotHistoryLookup& target,
    const HistoryPublication& publication, sync_contracts::SnapshotHistoryRestoreProgress& progress) {
  // Time may have passed since the publication was prepared, so both the cloud state and the
  // history entry are checked again.
  ORVANE_TRY(repository, revalidate_review(observation, access));
  ORVANE_TRY(fresh, retained_target(observation, access, target.version.revision));
  // The entry must still have the same digest and acceptance time; otherwise it is no longer the
  // version the user chose.
  if (fresh->version.snapshot_digest != target.version.snapshot_digest ||
      fresh->version.accepted_at_unix_micros != target.version.accepted_at_unix_micros)
    return std::unexpected(RemoteKind::HistoryVersionUnavailable);
  ORVANE_TRY(candidate_tree, git_store_->read(publication.candidate));
  // Ties the prepared commit to the chosen version: its tree must have the target's digest.
  if (snapshot_format::snapshot_digest(*candidate_tree) != target.version.snapshot_digest)
    return std::unexpected(SyncKind::RemoteContentMismatch);
  if (!publication.reviewed) return std::unexpected(BaselineKind::Invalid);
  ORVANE_TRY_VOID(record_reviewed_operation(observation, access, publication.candidate, *publication.reviewed));
  // Progress is filled in step by step, so after an error the caller can tell how far it got: a
  // candidate without an accepted state means that the upload was not confirmed.
  progress.candidate = publication.candidate;
  ORVANE_TRY_VOID(
      push_exactly(*repository, access, publication.candidate, observation.cloud_baseline.accepted.revision));
  ORVANE_TRY(accepted, confirm_snapshot_upload(*acceptance_, *repository, access, publication.candidate, *candidate_tree));
  // Copied, not moved, because the receipt and the returned baseline need the accepted state too.
  progress.accepted = *accepted;
  if (publication.protection)
    progress.protection = sync_contracts::SnapshotImportProtectionReceipt{
        sync_contracts::SnapshotImportProtectionReceipt::CloudVersion{*publication.protection, *accepted}};
  ORVANE_TRY(projection, projection_digest(*candidate_tree));
  return SnapshotSyncBaseline{observation.cloud_baseline.binding, std::move(*accepted), std::move(*projection)};
}

// Does the work of observe_review and adds the merge base, without which a three-way resolution is
// impossible.
base::Result<ObservedResolution, SnapshotSyncError> SnapshotSyncService::observe_resolution(
    const SnapshotSyncBinding& binding, const AccountAccess& access, const Tree& local_tree, std::int64_t commit_time) {
  ORVANE_TRY(run, capture_and_observe(binding, access, local_tree, commit_time));
  ORVANE_TRY(cloud, observed(*run));
  if (!*cloud) return std::unexpected(SyncKind::CloudStateRequired);
  // Must run before the review is built below, since that moves the baseline out of the cloud
  // value.
  ORVANE_TRY(base, merge_base(*run, (*cloud)->baseline.accepted));
  if (!*base) return std::unexpected(SyncKind::MergeBaseRequired);
  ObservedReview review{run->local_revision, snapshot_format::snapshot_digest(local_tree),
                        std::move((*cloud)->baseline), run->baseline, std::move(**cloud).take_tree()};
  // The local tree is copied in, so the observation carries all three sides of the merge itself.
  return ObservedResolution{std::move(review), std::move(**base), local_tree};
}

base::Result<ResolvedSnapshotReview, SnapshotSyncError> SnapshotSyncService::resolve_conflicts(
    const ObservedResolution& observation, const std::vector<sync_contracts::SnapshotConflictResolution>& decisions) {
  // Merges the trees held in the observation, not freshly read ones, so the decisions apply to the
  // conflicts the user was shown.
  ORVANE_TRY(resolved, resolve_snapshot_review(observation.base_tree, observation.local_tree,
                                               observation.review.cloud_tree, *text_merger_, decisions));
  return std::move(*resolved);
}

std::vector<SnapshotGitRevision> SnapshotSyncService::resolution_parents(const ObservedReview& observation) {
  // The local revision comes first, then the cloud's; if they are the same commit there is just
  // one parent.
  std::vector<SnapshotGitRevision> parents{observation.local_revision};
  add_unless_listed(parents, observation.cloud_baseline.accepted.revision);
  return parents;
}

base::Result<SnapshotSyncBaseline, SnapshotSyncError> SnapshotSyncService::publish_resolution(
    const ObservedResolution& observation, const AccountAccess& access, const Tree& resolved_tree,
    std::int64_t commit_time, const sync_contracts::SnapshotReviewedSyncIntent& intent) {
  const ObservedReview& review = observation.review;
  // Everything that can refuse the resolution runs before the commit is created: decoding, the
  // unchanged cloud state and the digest of the local tree.
  ORVANE_TRY_VOID(decodes(resolved_tree));
  ORVANE_TRY(repository, revalidate_review(review, access));
  ORVANE_TRY(local_tree, git_store_->read(review.local_revision));
  if (snapshot_format::snapshot_digest(*local_tree) != review.local_digest)
    return std::unexpected(SyncKind::BaselineContentMismatch);
  const std::vector<SnapshotGitRevision> parents = resolution_parents(review);
  ORVANE_TRY(commit,
             git_store_->create_commit(resolved_tree, parents, {std::string(resolve_conflicts_message), commit_time}));
  // Recorded before the push, as in the other publications, so that no upload happens without its
  // record.
  ORVANE_TRY_VOID(record_reviewed_operation(review, access, *commit, intent));
  ORVANE_TRY_VOID(push_exactly(*repository, access, *commit, review.cloud_baseline.accepted.revision));
  ORVANE_TRY(accepted, confirm_snapshot_upload(*acceptance_, *repository, access, *commit, resolved_tree));
  // Each parent must be an ancestor of the accepted revision, which shows that neither the local
  // nor the cloud history was lost.
  for (const SnapshotGitRevision& parent : parents) {
    ORVANE_TRY(ancestor, git_store_->common_ancestor(parent, accepted->revision));
    if (*ancestor != parent) return std::unexpected(SyncKind::RemoteContentMismatch);
  }
  ORVANE_TRY(projection, projection_digest(resolved_tree));
  // The accepted resolution becomes the new agreement under the same binding as the review.
  return SnapshotSyncBaseline{review.cloud_baseline.binding, std::move(*accepted), std::move(*projection)};
}

}  // namespace orvane::membership_sync
