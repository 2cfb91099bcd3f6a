// The tree both sides last agreed on, and where to find it after a re-provisioning.

#include "orvane/base/try.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "sync_steps.hpp"

namespace orvane::membership_sync {

using namespace steps;
using Tree = snapshot_format::SnapshotFileTree;

// Tries the sources of a base in a fixed order: a recovery basis, the run's baseline, and, without
// a baseline, an earlier generation or the common ancestor in git. An empty result means that no
// base was found, which is not an error.
base::Result<std::optional<Tree>, SnapshotSyncError> SnapshotSyncService::merge_base(
    const SyncRun& run, const std::optional<SnapshotAcceptance>& cloud_acceptance) {
  ORVANE_TRY(basis, recovery_basis(run, cloud_acceptance));
  if (*basis) {
    ORVANE_TRY(tree, git_store_->read((*basis)->local_revision));
    return std::move(*tree);
  }
  if (!run.baseline) {
    // Once earlier generations exist they alone answer; the common ancestor is used only when
    // there are none.
    if (!earlier_.empty()) return previous_generation_basis(run);
    if (!cloud_acceptance) return std::nullopt;
    ORVANE_TRY(ancestor, git_store_->common_ancestor(run.local_revision, cloud_acceptance->revision));
    if (!*ancestor) return std::nullopt;
    ORVANE_TRY(tree, git_store_->read(**ancestor));
    return std::move(*tree);
  }
  // A baseline made under another binding is looked up through the earlier generations, not read
  // from the current store.
  if (run.baseline->binding != run.binding) return previous_generation_basis(run);
  ORVANE_TRY(tree, baseline_tree(*git_store_, *run.baseline));
  return std::move(*tree);
}

base::Result<std::optional<Tree>, SnapshotSyncError> SnapshotSyncService::previous_generation_basis(
    const SyncRun& run) const {
  if (earlier_.empty()) return std::nullopt;
  const std::optional<SnapshotSyncBaseline>& baseline = run.baseline;
  const std::uint64_t generation = run.binding.generation;
  for (const EarlierGeneration& earlier : earlier_) {
    if (!earlier.binding.same_repository(run.binding) || earlier.binding.generation >= generation)
      return std::unexpected(BaselineKind::Invalid);
    // Generations older than the baseline's are passed over: with a baseline of generation 3, an
    // entry of generation 2 is skipped and 3 is examined.
    if (baseline && earlier.binding.generation < baseline->binding.generation) continue;
    ORVANE_TRY(pending, earlier.store->pending_sync());
    if (!*pending) continue;
    const SnapshotPendingSync& journal = **pending;
    if (journal.binding != earlier.binding) return std::unexpected(BaselineKind::Invalid);
    if (journal.previous == baseline) {
      // An upload that started from the current agreement: its candidate counts only if the
      // cloud still retains it under the current generation.
      if (journal.device_id != run.access.device_id || journal.reviewed) return std::nullopt;
      if (!history_) return std::unexpected(RemoteKind::Unavailable);
      auto lookup = history_->history_version(run.binding.account_id, run.access.access_token, journal.candidate);
      if (!lookup) {
        // A candidate the cloud no longer retains simply gives no base, while other lookup errors
        // are passed on.
        if (lookup.error().kind() == RemoteKind::HistoryVersionUnavailable) return std::nullopt;
        return std::unexpected(lookup.error());
      }
      ORVANE_TRY_VOID(lookup->validate(run.binding.account_id, journal.candidate));
      if (lookup->generation != generation) return std::unexpected(RemoteKind::GenerationChanged);
      ORVANE_TRY(candidate_tree, earlier.store->read(journal.candidate));
      // The stored candidate must match the digest the cloud holds for it before the journal is
      // used.
      if (snapshot_format::snapshot_digest(*candidate_tree) != lookup->version.snapshot_digest)
        return std::unexpected(SyncKind::RemoteContentMismatch);
      // The candidate only proves that the upload arrived; the base is the local revision named in
      // the same journal.
      ORVANE_TRY(tree, earlier.store->read(journal.local_revision));
      return std::move(*tree);
    }
    if (!baseline) return std::nullopt;
    // A journal in the baseline's own generation that started from another agreement does not
    // displace the baseline. In a later generation it leaves the base undecided, so none is
    // returned.
    if (baseline->binding == earlier.binding) continue;
    return std::nullopt;
  }
  if (!baseline) return std::nullopt;
  // No pending upload settled the question, so the baseline's tree is read from the store whose
  // binding matches it exactly.
  for (const EarlierGeneration& earlier : earlier_) {
    if (earlier.binding != baseline->binding) continue;
    ORVANE_TRY(tree, baseline_tree(*earlier.store, *baseline));
    return std::move(*tree);
  }
  return std::nullopt;
}

}  // namespace orvane::membership_sync
