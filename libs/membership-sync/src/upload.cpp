// Journaled uploads and reading them back from the cloud.

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "local_tree_digests.hpp"
#include "sync_steps.hpp"

namespace orvane::membership_sync {

using namespace steps;
using ConfirmationKind = SnapshotConfirmationError::Kind;

namespace {

// As confirm_snapshot_upload; `decoded` says the caller has decoded the tree already, and
// `digest`, when given, is the tree's snapshot digest.
std::expected<SnapshotAcceptance, SnapshotConfirmationError> confirm_upload(
    sync_contracts::SnapshotAcceptanceControl& acceptance, const SnapshotPreparedRepository& repository,
    const AccountAccess& access, const SnapshotGitRevision& candidate, const snapshot_format::SnapshotFileTree& tree,
    bool decoded, const std::string* digest = nullptr) {
  // Account and token are checked before the tree is decoded and before the token goes to the
  // acceptance service, so a wrong account costs no work and sends nothing.
  if (access.account_id != repository.account_id) return std::unexpected(SnapshotRemoteError(RemoteKind::BindingMismatch));
  if (!access.access_token.is_valid())
    return std::unexpected(SnapshotRemoteError(
        account_contracts::AccountError(account_contracts::AccountError::Kind::CredentialsInvalid)));
  // Only a decoding failure matters here; the decoded model is dropped.
  if (!decoded) ORVANE_TRY_VOID(snapshot_format::decode_snapshot(tree));
  // A digest handed in is taken as it is and must belong to this very tree, because the acceptance
  // is judged against it below.
  const std::string expected_digest = digest ? *digest : snapshot_format::snapshot_digest(tree);
  ORVANE_TRY(state, acceptance.published(repository, access.access_token, candidate));
  // An answer for another account or another generation of the repository proves nothing about
  // this upload, so it is turned down before its acceptance is read.
  if (state->account_id != repository.account_id || state->generation != repository.generation)
    return std::unexpected(SnapshotRemoteError(RemoteKind::BindingMismatch));
  // No acceptance at all means the candidate is still waiting, which callers may treat as
  // temporary. An acceptance of another revision, or of this revision with another digest, is a
  // definite error.
  if (!state->accepted) return std::unexpected(ConfirmationKind::PublicationPending);
  if (state->accepted->revision != candidate) return std::unexpected(ConfirmationKind::AcceptedRevisionChanged);
  if (state->accepted->snapshot_digest != expected_digest)
    return std::unexpected(ConfirmationKind::AcceptanceContentMismatch);
  return std::move(*state->accepted);
}

}  // namespace

std::expected<SnapshotAcceptance, SnapshotConfirmationError> confirm_snapshot_upload(
    sync_contracts::SnapshotAcceptanceControl& acceptance, const SnapshotPreparedRepository& repository,
    const AccountAccess& access, const SnapshotGitRevision& candidate, const snapshot_format::SnapshotFileTree& tree) {
  return confirm_upload(acceptance, repository, access, candidate, tree, false);
}

namespace {

// Not accepted yet, as opposed to refused: a later pass confirms it.
bool confirmation_pending(const SnapshotConfirmationError& error) {
  // A busy remote counts as pending too. Any other error, such as AcceptedRevisionChanged, ends
  // the upload as a failure.
  if (error.kind() == ConfirmationKind::PublicationPending) return true;
  const SnapshotRemoteError* remote = error.remote_error();
  return remote != nullptr && remote->kind() == RemoteKind::Busy;
}

}  // namespace

// Succeeds only if the transport reports exactly the candidate as the pushed revision; any other
// revision is returned as a changed remote.
base::Result<void, SnapshotSyncError> SnapshotSyncService::push_exactly(
    const SnapshotPreparedRepository& repository, const AccountAccess& access, const SnapshotGitRevision& candidate,
    const std::optional<SnapshotGitRevision>& expected) {
  ORVANE_TRY(pushed, transport_->push(repository, access, {candidate, expected}));
  if (*pushed != candidate) return std::unexpected(remote_changed());
  return {};
}

base::Result<SnapshotSyncOutcome, SnapshotSyncError> SnapshotSyncService::upload(
    const SyncRun& run, const SnapshotGitRevision& candidate, const snapshot_format::SnapshotFileTree& tree,
    const std::optional<SnapshotAcceptance>& expected, const std::optional<std::string>& projection) {
  // The way back is worked out before the new journal is saved, since roll_back_upload later
  // relies on the fallback stored in it.
  ORVANE_TRY(fallback, recovery_basis(run, expected));
  ORVANE_TRY(current, git_store_->pending_sync());
  std::optional<SnapshotGitRevision> expected_remote;
  if (expected) expected_remote = expected->revision;
  SnapshotPendingSync journal{sync_contracts::publication_journal_version,
                              run.binding,
                              run.access.device_id,
                              run.baseline,
                              run.local_revision,
                              candidate,
                              expected_remote,
                              std::move(*fallback),
                              std::nullopt};
  // The journal must be stored before the push: if the process dies in between or afterwards, the
  // candidate and the expected remote are still on record. A failed save returns here and nothing
  // is pushed.
  ORVANE_TRY_VOID(git_store_->save_pending_sync(*current, journal));

  auto pushed = transport_->push(run.repository, run.access, {candidate, expected_remote});
  if (!pushed) {
    const auto kind = pushed.error().kind();
    // Only these two refusals undo the journal. After any other push error it stays as saved,
    // still naming the candidate. If the rollback itself fails, its error is returned in place of
    // the push error.
    if (kind == TransferKind::UploadDeferred || kind == TransferKind::CapacityExceeded)
      ORVANE_TRY_VOID(roll_back_upload(run, candidate));
    return std::unexpected(pushed.error());
  }
  if (*pushed != candidate) return std::unexpected(remote_changed());

  // The pass decoded its local tree before anything else.
  const bool local = tree == run.local_tree;
  // The run's digests describe the local tree, so they are lent only when the uploaded tree equals
  // it; otherwise null makes confirm_upload compute the digest.
  auto accepted = confirm_upload(*acceptance_, run.repository, run.access, candidate, tree, local,
                                 local && run.local_digests ? &run.local_digests->snapshot_digest() : nullptr);
  if (!accepted) {
    // Waiting is an outcome, not an error, and the journal keeps the candidate.
    if (confirmation_pending(accepted.error()))
      return SnapshotSyncOutcome{SnapshotSyncOutcome::ConfirmationPending{candidate}};
    return std::unexpected(accepted.error());
  }
  // The accepted digest is the tree's own, checked above.
  std::string tree_projection;
  // A projection supplied by the caller is not recomputed. It is remembered under the accepted
  // digest, so a later projection_digest call with that digest can reuse it.
  if (projection) {
    tree_projection = *projection;
    remember_projection(accepted->snapshot_digest, tree_projection);
  } else {
    ORVANE_TRY(computed, projection_digest(tree, accepted->snapshot_digest));
    tree_projection = std::move(*computed);
  }
  // The acceptance is moved from here, so its digest has to be used before this point.
  SnapshotSyncBaseline baseline{run.binding, std::move(*accepted), std::move(tree_projection)};

  // Only a tree the device already holds can become the baseline at once. For any other tree the
  // new baseline is handed back with the tree to apply, and neither the stored baseline nor the
  // journal is touched here.
  if (local) {
    ORVANE_TRY_VOID(baselines_->confirm_sync_baseline(run.baseline, baseline));
    // The baseline is confirmed: a journal left open is closed by the next pass. Its digests
    // were just taken from the uploaded tree.
    (void)finish_operation(run.binding, &baseline);
    return SnapshotSyncOutcome{SnapshotSyncOutcome::Confirmed{std::move(baseline)}};
  }
  return SnapshotSyncOutcome{
      SnapshotSyncOutcome::ApplyRequired{local_snapshot_digest(run), std::move(baseline), run.baseline, tree}};
}

// Takes back the journal written by upload: it is cleared when there was nothing to fall back to,
// otherwise rewound to the earlier accepted revision.
base::Result<void, SnapshotSyncError> SnapshotSyncService::roll_back_upload(const SyncRun& run,
                                                                            const SnapshotGitRevision& candidate) {
  ORVANE_TRY(current, git_store_->pending_sync());
  if (!*current) return std::unexpected(BaselineKind::Stale);
  const SnapshotPendingSync& journal = **current;
  // The journal must still be the one this run wrote for this candidate. A reviewed journal is
  // refused as well, so a recorded user decision is not discarded.
  if (journal.binding != run.binding || journal.device_id != run.access.device_id ||
      journal.previous != run.baseline || journal.candidate != candidate || journal.reviewed)
    return std::unexpected(BaselineKind::Stale);
  if (!journal.fallback) {
    ORVANE_TRY_VOID(git_store_->clear_pending_sync(journal));
    return {};
  }
  // With local revision L2, candidate C2 and a fallback of L1 and R1, the rewound journal holds L1
  // and R1, expects no remote revision and has no fallback. Binding, device and previous baseline
  // carry over unchanged.
  SnapshotPendingSync rewound = journal;
  rewound.local_revision = journal.fallback->local_revision;
  rewound.candidate = journal.fallback->accepted_revision;
  rewound.expected_remote = std::nullopt;
  rewound.fallback = std::nullopt;
  ORVANE_TRY_VOID(git_store_->save_pending_sync(journal, rewound));
  return {};
}

}  // namespace orvane::membership_sync
