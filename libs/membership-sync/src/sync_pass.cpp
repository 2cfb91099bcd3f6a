// One sync pass: capture the local tree, observe the cloud, and decide.

#include <algorithm>
#include <thread>

#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/membership-sync/merge.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "local_tree_digests.hpp"
#include "sync_steps.hpp"

namespace orvane::membership_sync {

using namespace steps;

namespace {

// A library of this many files or more is looked at on two threads at once.
constexpr std::size_t side_by_side_files = 256;

}  // namespace

SnapshotSyncService::SnapshotSyncService(std::shared_ptr<sync_contracts::SnapshotGitStore> git_store,
                                         std::shared_ptr<sync_contracts::SnapshotGitTransport> transport,
                                         std::shared_ptr<sync_contracts::SnapshotAcceptanceControl> acceptance,
                                         std::shared_ptr<sync_contracts::SnapshotBaselineStore> baselines,
                                         std::shared_ptr<sync_contracts::SnapshotTextMerger> text_merger)
    : git_store_(std::move(git_store)),
      transport_(std::move(transport)),
      acceptance_(std::move(acceptance)),
      baselines_(std::move(baselines)),
      text_merger_(std::move(text_merger)) {}

SnapshotSyncService SnapshotSyncService::with_history(std::shared_ptr<sync_contracts::SnapshotHistoryControl> history) && {
  history_ = std::move(history);
  return std::move(*this);
}

SnapshotSyncService SnapshotSyncService::with_previous_generation(
    SnapshotSyncBinding binding, std::shared_ptr<sync_contracts::SnapshotGitStore> store) && {
  std::erase_if(earlier_, [&](const EarlierGeneration& entry) { return entry.binding == binding; });
  earlier_.push_back({std::move(binding), std::move(store)});
  std::stable_sort(earlier_.begin(), earlier_.end(), [](const EarlierGeneration& a, const EarlierGeneration& b) {
    return a.binding.generation > b.binding.generation;
  });
  return std::move(*this);
}

bool holds_library(const snapshot_format::SnapshotFileTree& tree) {
  auto decoded = snapshot_format::decode_graph(tree);
  if (!decoded) return true;
  return !decoded->skills.empty() || !decoded->subagents.empty();
}

base::Result<SyncRun, SnapshotSyncError> SnapshotSyncService::capture_and_observe(
    const SnapshotSyncBinding& binding, const AccountAccess& access,
    const snapshot_format::SnapshotFileTree& local_tree, std::int64_t commit_time) {
  ORVANE_TRY_VOID(binding.validate());
  ORVANE_TRY_VOID(credentials_of(access, binding.account_id));
  // Whether the library holds anything: its shape alone tells (the member files' bytes are not
  // copied). A large library's is decoded beside the look at the branch head, which only reads;
  // what follows waits for both, and the shape's failure is still the pass's first.
  base::Result<bool, SnapshotSyncError> local_library = false;
  auto decode_shape = [&] {
    auto local_model = snapshot_format::decode_outline(local_tree);
    if (!local_model) local_library = std::unexpected(SnapshotSyncError(std::move(local_model).error()));
    else local_library = !local_model->skills.empty() || !local_model->subagents.empty();
  };
  std::jthread beside;
  if (local_tree.size() >= side_by_side_files)
    if (auto started = base::start_thread<std::jthread>(decode_shape)) beside = std::move(*started);
  if (!beside.joinable()) {
    decode_shape();
    ORVANE_TRY_VOID(local_library);
  }
  base::Result<LocalHead, SnapshotSyncError> looked = look_at_head(*git_store_, local_tree);
  if (beside.joinable()) beside.join();
  ORVANE_TRY_VOID(local_library);

  ORVANE_TRY_VOID(baselines_->observe_sync_generation(binding));
  ORVANE_TRY(baseline, baselines_->sync_generation_baseline(binding));
  if (*baseline) {
    ORVANE_TRY_VOID((*baseline)->validate());
    if (!(*baseline)->binding.same_repository(binding) || (*baseline)->binding.generation > binding.generation)
      return std::unexpected(BaselineKind::Invalid);
  }
  if (!looked) return std::unexpected(std::move(looked).error());
  // A new local state is uploaded or merged, which takes its digests: they are found while the
  // pass commits it and waits for the cloud.
  std::shared_ptr<LocalTreeDigests> local_digests;
  if (!looked->holds_tree) local_digests = std::make_shared<LocalTreeDigests>(local_tree);
  ORVANE_TRY(local_revision, capture(*git_store_, local_tree, commit_time, *looked));
  SnapshotPreparedRepository repository{binding.account_id, binding.git_uri, std::string(sync_contracts::sync_branch),
                                        binding.generation};
  ORVANE_TRY(cloud_head, transport_->fetch(repository, access));
  ORVANE_TRY(state, acceptance_->accepted(repository, access.access_token));
  if (state->account_id != binding.account_id || state->generation != binding.generation)
    return std::unexpected(RemoteKind::BindingMismatch);
  return SyncRun{std::move(repository), std::move(*local_revision), std::move(*baseline),
                 binding,               access,                     local_tree,
                 commit_time,           std::move(*cloud_head),     std::move(state->accepted),
                 *local_library,        std::move(local_digests)};
}

base::Result<LocalHead, SnapshotSyncError> SnapshotSyncService::look_at_head(
    const sync_contracts::SnapshotGitStore& store, const snapshot_format::SnapshotFileTree& local_tree) {
  ORVANE_TRY(head, store.head());
  if (!*head) return LocalHead{};
  // The common case, nothing changed since the last pass, is told from the tree's id alone.
  ORVANE_TRY(same, store.holds_tree(**head, local_tree));
  return LocalHead{std::move(*head), *same};
}

base::Result<SnapshotGitRevision, SnapshotSyncError> SnapshotSyncService::capture(
    sync_contracts::SnapshotGitStore& store, const snapshot_format::SnapshotFileTree& local_tree,
    std::int64_t commit_time) {
  ORVANE_TRY(looked, look_at_head(store, local_tree));
  return capture(store, local_tree, commit_time, *looked);
}

base::Result<SnapshotGitRevision, SnapshotSyncError> SnapshotSyncService::capture(
    sync_contracts::SnapshotGitStore& store, const snapshot_format::SnapshotFileTree& local_tree,
    std::int64_t commit_time, const LocalHead& looked) {
  const std::optional<SnapshotGitRevision>& head = looked.head;
  std::vector<SnapshotGitRevision> parents;
  if (head) {
    if (looked.holds_tree) return *head;
    ORVANE_TRY_VOID(store.read(*head));
    parents.push_back(*head);
  }
  ORVANE_TRY(commit, store.create_commit(local_tree, parents,
                                         {std::string(sync_contracts::save_local_snapshot_message), commit_time}));
  ORVANE_TRY_VOID(store.publish(head, *commit));
  return std::move(*commit);
}

base::Result<std::optional<CloudObservation>, SnapshotSyncError> SnapshotSyncService::observed(
    const SyncRun& run) const {
  if (!run.cloud_acceptance) {
    if (run.cloud_head || (run.baseline && run.baseline->binding.generation == run.binding.generation))
      return std::unexpected(remote_changed());
    return std::nullopt;
  }
  const SnapshotAcceptance& accepted = *run.cloud_acceptance;
  if (run.cloud_head != accepted.revision) return std::unexpected(remote_changed());
  // The cloud usually holds what this device holds: then its files are the local ones. The local
  // commit is the local tree's own (found holding it, or made from it), so only another commit is
  // compared.
  bool local = accepted.revision == run.local_revision;
  if (!local) {
    ORVANE_TRY(held, git_store_->holds_tree(accepted.revision, run.local_tree));
    local = *held;
  }
  std::optional<snapshot_format::SnapshotFileTree> read_tree;
  if (!local) {
    ORVANE_TRY(stored, git_store_->read(accepted.revision));
    read_tree = std::move(*stored);
  }
  const snapshot_format::SnapshotFileTree& tree = read_tree ? *read_tree : run.local_tree;
  // The store's digest of the commit is the digest of these files.
  ORVANE_TRY(digest, git_store_->snapshot_digest(accepted.revision));
  if (*digest != accepted.snapshot_digest) return std::unexpected(SyncKind::RemoteContentMismatch);
  // The state the baseline agreed on has the projection it recorded: equal digests, equal files.
  std::string projection;
  if (run.baseline && run.baseline->binding == run.binding && run.baseline->accepted == accepted) {
    projection = run.baseline->local_projection_digest;
  } else {
    ORVANE_TRY(computed, projection_digest(tree));
    projection = std::move(*computed);
  }
  SnapshotSyncBaseline baseline{run.binding, accepted, std::move(projection)};
  ORVANE_TRY_VOID(baseline.validate());
  return CloudObservation{std::move(baseline), std::move(read_tree), &run.local_tree};
}

base::Result<SnapshotSyncOutcome, SnapshotSyncError> SnapshotSyncService::synchronize(
    const SnapshotSyncBinding& binding, const AccountAccess& access,
    const snapshot_format::SnapshotFileTree& local_tree, std::int64_t commit_time) {
  ORVANE_TRY(run, capture_and_observe(binding, access, local_tree, commit_time));
  ORVANE_TRY(journal, git_store_->pending_sync());
  if (*journal && (*journal)->reviewed) return std::unexpected(SyncKind::ReviewRequired);

  ORVANE_TRY(cloud, observed(*run));
  if (!*cloud) return upload(*run, run->local_revision, local_tree, std::nullopt);
  const SnapshotAcceptance& accepted = (*cloud)->baseline.accepted;
  auto initialization_required = [&] {
    return SnapshotSyncOutcome{SnapshotSyncOutcome::InitializationRequired{run->local_revision, accepted}};
  };

  ORVANE_TRY_VOID(recovery_basis(*run, accepted));

  if ((!run->baseline && !earlier_.empty()) ||
      (run->baseline && run->baseline->binding.generation < binding.generation)) {
    ORVANE_TRY(base, merge_base(*run, accepted));
    if (!*base) return initialization_required();
  }

  // The cloud is where the last agreement left it and no upload is open: the merge base is then
  // the cloud's own tree. A library whose projection is not the agreement's cannot mean what the
  // cloud holds, and the merge gives the library back as it is (the upload of one device's edit).
  const bool cloud_unmoved = !*journal && run->baseline && run->baseline->binding == binding &&
                             run->baseline->accepted == accepted;
  std::optional<std::string> local_projection;
  // Equal bytes need no decoding to be the same library.
  bool same = (*cloud)->holds_local_tree() || (*cloud)->tree() == local_tree;
  if (!same && cloud_unmoved) {
    ORVANE_TRY(projection, local_projection_digest(*run));
    local_projection = std::move(*projection);
  }
  if (!same && (!local_projection || *local_projection == run->baseline->local_projection_digest)) {
    ORVANE_TRY(cloud_model, snapshot_format::decode_snapshot((*cloud)->tree()));
    ORVANE_TRY(local_model, snapshot_format::decode_snapshot(local_tree));
    same = *cloud_model == *local_model;
  }
  if (same) {
    ORVANE_TRY_VOID(baselines_->confirm_sync_baseline(run->baseline, (*cloud)->baseline));
    // The baseline is confirmed: a journal left open is closed by the next pass.
    (void)finish_operation(binding);
    return SnapshotSyncOutcome{SnapshotSyncOutcome::Confirmed{(*cloud)->baseline}};
  }

  ORVANE_TRY(base, merge_base(*run, accepted));
  if (!*base) return initialization_required();
  ORVANE_TRY(merged, cloud_unmoved ? merge_over_unchanged_remote(local_tree)
                              : merge_snapshots(**base, local_tree, (*cloud)->tree(), *text_merger_));
  if (auto* conflicts = std::get_if<SnapshotMergeOutcome::Conflicts>(&merged->value))
    return SnapshotSyncOutcome{
        SnapshotSyncOutcome::Conflicts{run->local_revision, accepted, std::move(conflicts->conflicts)}};
  const SnapshotFileTree& merged_tree = std::get<SnapshotMergeOutcome::Merged>(merged->value).tree;
  return publish_merged(*run, **cloud, merged_tree, cloud_unmoved ? local_projection : std::nullopt);
}

base::Result<SnapshotSyncOutcome, SnapshotSyncError> SnapshotSyncService::publish_merged(
    const SyncRun& run, const CloudObservation& cloud, const snapshot_format::SnapshotFileTree& merged_tree,
    const std::optional<std::string>& projection) {
  const SnapshotAcceptance& accepted = cloud.baseline.accepted;
  if (merged_tree == cloud.tree())
    return SnapshotSyncOutcome{SnapshotSyncOutcome::ApplyRequired{local_snapshot_digest(run), cloud.baseline,
                                                                  run.baseline, merged_tree}};
  // An emptied library never spreads to the cloud without the user's review.
  const bool merged_library = run.local_library && merged_tree == run.local_tree ? *run.local_library
                                                                                : holds_library(merged_tree);
  if (!merged_library && holds_library(cloud.tree()))
    return SnapshotSyncOutcome{SnapshotSyncOutcome::InitializationRequired{run.local_revision, accepted}};

  // Only this device changed since the cloud's head, which the local commit already builds on:
  // that commit goes up as it is, and the push carries just what changed.
  if (merged_tree == run.local_tree && accepted.revision != run.local_revision) {
    ORVANE_TRY(base, git_store_->common_ancestor(run.local_revision, accepted.revision));
    if (*base == accepted.revision) return upload(run, run.local_revision, merged_tree, accepted, projection);
  }
  std::vector<SnapshotGitRevision> parents{run.local_revision};
  if (accepted.revision != run.local_revision) parents.push_back(accepted.revision);
  ORVANE_TRY(commit, git_store_->create_commit(merged_tree, parents,
                                               {std::string(merge_snapshots_message), run.commit_time}));
  ORVANE_TRY_VOID(git_store_->publish(run.local_revision, *commit));
  return upload(run, *commit, merged_tree, accepted, projection);
}

}  // namespace orvane::membership_sync
