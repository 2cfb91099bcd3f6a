// Interrupted operations: what an upload left in the journal, and reviewed operations.

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "sync_steps.hpp"

namespace orvane::membership_sync {

using namespace steps;
using sync_contracts::SnapshotSyncRecoveryBasis;

// Picks up an upload or reviewed operation that stopped part way, with the pending journal in the
// git store as the record of what was under way. The journal's previous baseline is the progress
// marker: once the stored baseline differs from it, only the cleanup in finish_operation remains.
// An ordinary run asks recovery_basis for a merge basis that the cloud history already contains. A
// reviewed operation is journaled, resumed by resume_reviewed, which may push and confirm the
// candidate, and closed by finish_reviewed_operation. Both finishing paths clear the journal last,
// so a failure before that leaves it in place for another attempt.
base::Result<std::optional<SnapshotSyncRecoveryBasis>, SnapshotSyncError> SnapshotSyncService::recovery_basis(
    const SyncRun& run, const std::optional<SnapshotAcceptance>& cloud_acceptance) {
  ORVANE_TRY(current, git_store_->pending_sync());
  if (!*current) return std::nullopt;
  const SnapshotPendingSync& journal = **current;
  if (journal.binding != run.binding) return std::unexpected(BaselineKind::Invalid);
  // The run's baseline has moved on since the journal was written, so the upload completed and
  // only the journal was left behind. Clean it up and report that there is nothing to recover.
  if (journal.previous != run.baseline) {
    ORVANE_TRY_VOID(finish_operation(run.binding));
    return std::nullopt;
  }
  if (journal.device_id != run.access.device_id) return std::unexpected(SyncKind::OperationIdentityChanged);
  if (!cloud_acceptance) return std::nullopt;
  // The common ancestor equals the candidate exactly when the candidate is part of the accepted
  // cloud history. With cloud history A, B, C and candidate B the ancestor is B, so the upload
  // landed. If the ancestor is A, the candidate never became part of that history.
  ORVANE_TRY(contains, git_store_->common_ancestor(journal.candidate, cloud_acceptance->revision));
  if (*contains == journal.candidate) return SnapshotSyncRecoveryBasis{journal.local_revision, journal.candidate};
  // The candidate did not land, but an earlier basis carried in the journal may still lie in the
  // cloud history. The same ancestor test decides whether it can be used.
  if (journal.fallback) {
    ORVANE_TRY(fallback, git_store_->common_ancestor(journal.fallback->accepted_revision, cloud_acceptance->revision));
    if (*fallback == journal.fallback->accepted_revision) return journal.fallback;
  }
  return std::nullopt;
}

// Having no journal counts as success, so calling this again after a completed cleanup is
// harmless. Passing a baseline in checked lets the validation skip rereading the tree when the
// stored baseline is equal to it.
base::Result<void, SnapshotSyncError> SnapshotSyncService::finish_operation(const SnapshotSyncBinding& binding,
                                                                            const SnapshotSyncBaseline* checked) {
  ORVANE_TRY(current, git_store_->pending_sync());
  if (!*current) return {};
  const SnapshotPendingSync& journal = **current;
  if (journal.binding != binding) return std::unexpected(BaselineKind::Invalid);
  ORVANE_TRY(stored, validated_completed_baseline(binding, checked));
  // An unchanged baseline means the operation never reached its end. Clearing the journal here
  // would lose the only record needed to resume it.
  if (journal.previous == *stored) return std::unexpected(BaselineKind::Stale);
  // A reviewed operation also has to move the git head to the accepted revision. This comes before
  // the journal is cleared, so a failed publish can be tried again from the same journal.
  if (journal.reviewed) {
    ORVANE_TRY(head, git_store_->head());
    ORVANE_TRY_VOID(git_store_->publish(*head, stored->accepted.revision));
  }
  ORVANE_TRY_VOID(git_store_->clear_pending_sync(journal));
  return {};
}

// Returns the stored baseline only after proving that it describes the content at its accepted
// revision: the binding, the snapshot digest and the local projection digest must all agree. No
// stored baseline at all is reported as Stale.
base::Result<SnapshotSyncBaseline, SnapshotSyncError> SnapshotSyncService::validated_completed_baseline(
    const SnapshotSyncBinding& binding, const SnapshotSyncBaseline* checked) const {
  ORVANE_TRY(stored, baselines_->sync_baseline(binding));
  if (!*stored) return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY_VOID((*stored)->validate());
  // The shortcut needs full equality with the checked baseline as well as the right binding. Any
  // difference falls through to the slower check against the tree.
  if (checked != nullptr && **stored == *checked && checked->binding == binding) return std::move(**stored);
  ORVANE_TRY(tree, git_store_->read((*stored)->accepted.revision));
  if ((*stored)->binding != binding) return std::unexpected(SyncKind::BaselineContentMismatch);
  if (snapshot_format::snapshot_digest(*tree) != (*stored)->accepted.snapshot_digest)
    return std::unexpected(SyncKind::BaselineContentMismatch);
  // The projection is recomputed from the accepted tree, not from the local files, so this checks
  // the baseline against itself and says nothing about later local edits.
  ORVANE_TRY(projection, projection_digest(*tree));
  if (*projection != (*stored)->local_projection_digest) return std::unexpected(SyncKind::BaselineContentMismatch);
  return std::move(**stored);
}

// Writes the journal that resume_reviewed and finish_reviewed_operation later rely on. The account
// is checked first, so an operation observed under one account is not journaled with the access of
// another.
base::Result<void, SnapshotSyncError> SnapshotSyncService::record_reviewed_operation(
    const ObservedReview& observation, const AccountAccess& access, const SnapshotGitRevision& candidate,
    const sync_contracts::SnapshotReviewedSyncIntent& intent) {
  if (access.account_id != observation.cloud_baseline.binding.account_id)
    return std::unexpected(RemoteKind::BindingMismatch);
  ORVANE_TRY(current, git_store_->pending_sync());
  // The local baseline becomes the journal's previous value, and a later change from it signals
  // completion. The observed cloud revision becomes the expected remote, which limits the push to
  // the cloud state that was reviewed. Reviewed operations carry no fallback basis.
  SnapshotPendingSync journal{sync_contracts::reviewed_journal_version,
                              observation.cloud_baseline.binding,
                              access.device_id,
                              observation.local_baseline,
                              observation.local_revision,
                              candidate,
                              observation.cloud_baseline.accepted.revision,
                              std::nullopt,
                              intent};
  // The journal read above is handed over together with its replacement, so the store is told
  // which state the new one is meant to follow.
  ORVANE_TRY_VOID(git_store_->save_pending_sync(*current, journal));
  return {};
}

// Stricter than finish_operation: a missing journal is an error here, and the journal must name
// exactly the binding and candidate that the caller confirmed.
base::Result<void, SnapshotSyncError> SnapshotSyncService::finish_reviewed_operation(
    const SnapshotSyncBaseline& confirmed) {
  ORVANE_TRY(current, git_store_->pending_sync());
  if (!*current) return std::unexpected(BaselineKind::Stale);
  const SnapshotPendingSync& journal = **current;
  if (!journal.reviewed || journal.binding != confirmed.binding || journal.candidate != confirmed.accepted.revision)
    return std::unexpected(BaselineKind::Stale);
  // Called without a checked baseline, so the stored one is verified against its tree before it is
  // compared with the confirmed one. The head moves only if both hold.
  ORVANE_TRY(stored, validated_completed_baseline(confirmed.binding));
  if (*stored != confirmed) return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY(head, git_store_->head());
  ORVANE_TRY_VOID(git_store_->publish(*head, confirmed.accepted.revision));
  ORVANE_TRY_VOID(git_store_->clear_pending_sync(journal));
  return {};
}

// Confirms that the cloud still keeps the version protecting the local state from before the
// operation. Other kinds of protection need no lookup and pass at once.
base::Result<void, SnapshotSyncError> SnapshotSyncService::validate_protected_version(
    const SnapshotPendingSync& journal, const AccountAccess& access,
    const sync_contracts::SnapshotPendingProtection& protection) const {
  const auto* cloud_version = std::get_if<sync_contracts::SnapshotPendingProtection::CloudVersion>(&protection.value);
  if (cloud_version == nullptr) return {};
  if (!history_) return std::unexpected(RemoteKind::Unavailable);
  ORVANE_TRY(lookup,
             history_->history_version(access.account_id, access.access_token, cloud_version->protected_revision));
  ORVANE_TRY_VOID(lookup->validate(access.account_id, cloud_version->protected_revision));
  // A version from another generation does not count as protection for this binding, even if its
  // content matches.
  if (lookup->generation != journal.binding.generation) return std::unexpected(SyncKind::SavedProtectionUnavailable);
  ORVANE_TRY(local, git_store_->read(journal.local_revision));
  // The protected version must hold the same content as the journaled local revision. Otherwise
  // replacing the local files could discard state that has no matching copy in the history.
  if (snapshot_format::snapshot_digest(*local) != lookup->version.snapshot_digest)
    return std::unexpected(SyncKind::SavedProtectionUnavailable);
  return {};
}

// An empty result means that no reviewed operation is left to resume. Otherwise the result is
// either an application for the caller to carry out or an outcome to report, and the journal stays
// in place in both cases.
base::Result<ResumeReviewedResult, SnapshotSyncError> SnapshotSyncService::resume_reviewed(
    const SnapshotSyncBinding& binding, const AccountAccess& access,
    const snapshot_format::SnapshotFileTree& local_tree, std::int64_t commit_time) {
  ORVANE_TRY(current, git_store_->pending_sync());
  if (!*current || !(*current)->reviewed) return ResumeReviewedResult{};
  const SnapshotPendingSync journal = std::move(**current);
  if (journal.binding != binding || access.account_id != binding.account_id)
    return std::unexpected(RemoteKind::BindingMismatch);
  ORVANE_TRY(latest, baselines_->sync_generation_baseline(binding));
  // A different stored baseline shows that the operation was already completed, so only the
  // cleanup remains.
  if (*latest != journal.previous) {
    ORVANE_TRY_VOID(finish_operation(binding));
    return ResumeReviewedResult{};
  }
  if (journal.device_id != access.device_id) return std::unexpected(SyncKind::OperationIdentityChanged);

  // The candidate may already be the agreed state (the apply was interrupted after confirming).
  if (journal.previous && journal.previous->binding == journal.binding &&
      journal.previous->accepted.revision == journal.candidate) {
    // If the local files already match the agreed projection, no cloud fetch or push is needed,
    // and the application is rebuilt from the journal. If they differ, control goes on to the
    // cloud comparison below.
    ORVANE_TRY(local_projection, projection_digest(local_tree));
    if (*local_projection == journal.previous->local_projection_digest) {
      ORVANE_TRY(candidate_tree, git_store_->read(journal.candidate));
      if (snapshot_format::snapshot_digest(*candidate_tree) != journal.previous->accepted.snapshot_digest)
        return std::unexpected(SyncKind::BaselineContentMismatch);
      ORVANE_TRY_VOID(validate_protected_version(journal, access, journal.reviewed->protection));
      // The digest of the journaled local revision travels with the application as the local state
      // it expects to replace.
      ORVANE_TRY(local_state, git_store_->read(journal.local_revision));
      std::string expected_local_digest = snapshot_format::snapshot_digest(*local_state);
      SnapshotSyncBaseline baseline = *journal.previous;
      return ResumeReviewedResult{ReviewedRecoveryApplication{journal, std::move(baseline),
                                                              std::move(expected_local_digest),
                                                              std::move(*candidate_tree), true}};
    }
  }

  SnapshotPreparedRepository repository = binding.prepared_repository();
  ORVANE_TRY(cloud_head, transport_->fetch(repository, access));
  ORVANE_TRY(state, acceptance_->accepted(repository, access.access_token));
  if (state->account_id != binding.account_id || state->generation != binding.generation)
    return std::unexpected(RemoteKind::BindingMismatch);
  // The fetched head and the accepted revision come from two separate calls. If they disagree, the
  // cloud is changing or not yet settled, and nothing may be built on it.
  if (!state->accepted || *cloud_head != state->accepted->revision) return std::unexpected(remote_changed());
  const SnapshotAcceptance cloud = *state->accepted;
  ORVANE_TRY(cloud_tree, git_store_->read(cloud.revision));
  if (snapshot_format::snapshot_digest(*cloud_tree) != cloud.snapshot_digest)
    return std::unexpected(SyncKind::RemoteContentMismatch);

  ORVANE_TRY(local_state, git_store_->read(journal.local_revision));
  const bool local_unchanged = snapshot_format::snapshot_digest(local_tree) == snapshot_format::snapshot_digest(*local_state);
  // Resuming is allowed only if the user's files are as they were at review and the cloud is
  // either still at the reviewed revision or already at the candidate. With expected remote R and
  // candidate C, a cloud at R or C resumes, and any other revision D needs a new review.
  if (local_unchanged && (cloud.revision == journal.candidate || cloud.revision == journal.expected_remote))
    return resume_reviewed_publication(journal, access, repository, cloud.revision);

  // The decision no longer fits the present state, so the local files are captured as a revision
  // and returned beside the cloud acceptance for a fresh choice.
  ORVANE_TRY(captured, capture(*git_store_, local_tree, commit_time));
  return ResumeReviewedResult{SnapshotSyncOutcome{SnapshotSyncOutcome::InitializationRequired{*captured, cloud}}};
}

// Works from either side of the push: it publishes the candidate if that has not happened yet,
// then confirms it and prepares the local application. It does not clear the journal.
base::Result<ResumeReviewedResult, SnapshotSyncError> SnapshotSyncService::resume_reviewed_publication(
    const SnapshotPendingSync& journal, const AccountAccess& access, const SnapshotPreparedRepository& repository,
    const SnapshotGitRevision& cloud_revision) {
  ORVANE_TRY(candidate_tree, git_store_->read(journal.candidate));
  if (!journal.reviewed) return std::unexpected(BaselineKind::Invalid);
  const sync_contracts::SnapshotReviewedSyncIntent& intent = *journal.reviewed;

  if (cloud_revision != journal.candidate) {
    ORVANE_TRY(published, acceptance_->published(repository, access.access_token, journal.candidate));
    // The candidate may have been accepted earlier even though the cloud head is different. Asking
    // first avoids pushing it a second time.
    if (!published->accepted) {
      // If the user picked a version from the history, it must still exist with the same
      // generation, revision and digest before a candidate based on that choice is pushed.
      if (intent.selected) {
        if (!history_) return std::unexpected(RemoteKind::Unavailable);
        ORVANE_TRY(lookup, history_->history_version(access.account_id, access.access_token,
                                                     intent.selected->version.revision));
        ORVANE_TRY_VOID(lookup->validate(access.account_id, intent.selected->version.revision));
        if (lookup->generation != intent.selected->generation ||
            lookup->version.revision != intent.selected->version.revision ||
            lookup->version.snapshot_digest != intent.selected->version.snapshot_digest)
          return std::unexpected(RemoteKind::HistoryVersionUnavailable);
      }
      // The push names the remote revision seen at review, not the one just fetched, so a
      // concurrent change is not silently replaced.
      ORVANE_TRY_VOID(push_exactly(repository, access, journal.candidate, journal.expected_remote));
    }
  }

  auto accepted = confirm_snapshot_upload(*acceptance_, repository, access, journal.candidate, *candidate_tree);
  if (!accepted) {
    const SnapshotConfirmationError& error = accepted.error();
    const SnapshotRemoteError* remote = error.remote_error();
    // A publication still in progress or a busy service is not a failure. The caller gets a
    // pending outcome, and the retained journal lets the next attempt continue.
    if (error.kind() == SnapshotConfirmationError::Kind::PublicationPending ||
        (remote != nullptr && remote->kind() == RemoteKind::Busy))
      return ResumeReviewedResult{SnapshotSyncOutcome{SnapshotSyncOutcome::ConfirmationPending{journal.candidate}}};
    return std::unexpected(error);
  }
  // Protection is checked only after acceptance but before an application is returned, so local
  // files are not handed over for replacement without it.
  ORVANE_TRY_VOID(validate_protected_version(journal, access, intent.protection));
  ORVANE_TRY(projection, projection_digest(*candidate_tree));
  SnapshotSyncBaseline baseline{journal.binding, std::move(*accepted), std::move(*projection)};
  ORVANE_TRY(local_state, git_store_->read(journal.local_revision));
  std::string expected_local_digest = snapshot_format::snapshot_digest(*local_state);
  return ResumeReviewedResult{ReviewedRecoveryApplication{journal, std::move(baseline), std::move(expected_local_digest),
                                                          std::move(*candidate_tree), false}};
}

}  // namespace orvane::membership_sync
