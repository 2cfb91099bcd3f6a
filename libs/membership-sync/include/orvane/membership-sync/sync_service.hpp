#pragma once
// SnapshotSyncService: the engine that synchronises this device's account snapshot with the
// account's cloud repository. It owns no state between calls; everything durable lives behind
// its ports (the local sync repository with its pending-sync journal, the transport, the
// acceptance control, the baseline store, the text merger, the optional history control, and
// the local repositories of earlier generations of the same cloud repository).
//
// What callers may rely on:
// - `synchronize` is one pass: it commits the local tree to the local repository ("Save local
//   account snapshot", once per distinct tree), observes what the cloud accepted, and then
//   uploads, confirms that both sides agree, merges three ways and publishes the merge, reports
//   conflicts, or asks the caller to apply the cloud state (apply required);
// - every upload is journaled before it leaves the device and confirmed by reading the cloud
//   back (revision and content digest) before a baseline is stored; the journal, the local
//   branch, the push and the baseline all move by compare-and-swap only;
// - a merged tree without any library skill or subagent is never committed or uploaded over a
//   cloud tree that holds some: the pass answers initialization required and the user reviews;
// - once a baseline is confirmed, closing the journal may fail without failing the call: the
//   result stands and the next pass closes the journal;
// - the reviewed operations (cloud restore with protection, history restore, conflict
//   resolution) re-observe both sides before they write, record a reviewed journal, push,
//   confirm, and return the baseline the coordinator confirms after its local apply; a pass
//   refuses to run while such a journal exists until `resume_reviewed` handled it.
// Every call runs on the caller's thread; exclusion between passes comes from the local
// repository's binding lock and the transport's network lease.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/membership-sync/resolution.hpp"
#include "orvane/membership-sync/sync_error.hpp"
#include "orvane/membership-sync/sync_outcome.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/port_fwd.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"
#include "orvane/sync-contracts/synchronization/operation.hpp"

namespace orvane::membership_sync {

using account_contracts::AccountAccess;
using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotGitRevision;
using sync_contracts::SnapshotPendingSync;
using sync_contracts::SnapshotPreparedRepository;
using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;

// The fixed messages of the commits the engine creates.
inline constexpr std::string_view merge_snapshots_message = "Merge account snapshots";
inline constexpr std::string_view protect_before_cloud_restore_message = "Protect local state before cloud restore";
inline constexpr std::string_view retain_cloud_after_protection_message =
    "Retain current cloud state after local protection";
inline constexpr std::string_view protect_before_history_restore_message = "Protect local state before history restore";
inline constexpr std::string_view restore_retained_version_message = "Restore retained account synchronization version";
inline constexpr std::string_view resolve_conflicts_message = "Resolve account synchronization conflicts";

class LocalTreeDigests;

// One pass as `capture_and_observe` saw it. Binding, access and local tree are the caller's.
struct SyncRun {
  SnapshotPreparedRepository repository;
  SnapshotGitRevision local_revision;
  // The latest stored baseline of the binding's repository, validated.
  std::optional<SnapshotSyncBaseline> baseline;
  const SnapshotSyncBinding& binding;
  const AccountAccess& access;
  const snapshot_format::SnapshotFileTree& local_tree;
  std::int64_t commit_time = 0;
  std::optional<SnapshotGitRevision> cloud_head;
  std::optional<SnapshotAcceptance> cloud_acceptance;
  // Whether the local tree holds a library skill or subagent, as its decoding found.
  std::optional<bool> local_library = std::nullopt;
  // The local tree's digests, being found beside the pass when it committed a new local state.
  std::shared_ptr<LocalTreeDigests> local_digests = nullptr;
};

// The local repository's branch head, and whether its tree is the library's.
struct LocalHead {
  std::optional<SnapshotGitRevision> head;
  bool holds_tree = false;
};

// What the cloud holds: the baseline built from its acceptance, and its tree. When the cloud
// holds this device's files, its tree is the pass's local tree itself, not a copy of it.
struct CloudObservation {
  SnapshotSyncBaseline baseline;
  std::optional<snapshot_format::SnapshotFileTree> read_tree;  // read from the repository
  const snapshot_format::SnapshotFileTree* local_tree = nullptr;

  bool holds_local_tree() const { return !read_tree; }
  const snapshot_format::SnapshotFileTree& tree() const { return read_tree ? *read_tree : *local_tree; }
  // The tree as the caller's own value (a copy when it is the local tree).
  snapshot_format::SnapshotFileTree take_tree() && { return read_tree ? std::move(*read_tree) : *local_tree; }
};

// The state a cloud-restore review or a history restore is built on.
struct ObservedReview {
  SnapshotGitRevision local_revision;
  std::string local_digest;
  SnapshotSyncBaseline cloud_baseline;
  std::optional<SnapshotSyncBaseline> local_baseline;
  snapshot_format::SnapshotFileTree cloud_tree;
};

// The state a conflict resolution is built on: the review's facts, the merge base and the
// local tree.
struct ObservedResolution {
  ObservedReview review;
  snapshot_format::SnapshotFileTree base_tree;
  snapshot_format::SnapshotFileTree local_tree;
};

// The commits of a history restore; the caller fills the intent before publishing.
struct HistoryPublication {
  SnapshotGitRevision candidate;
  std::optional<SnapshotGitRevision> protection;
  std::optional<sync_contracts::SnapshotReviewedSyncIntent> reviewed;
};

// A reviewed operation whose result the local library must take now.
struct ReviewedRecoveryApplication {
  SnapshotPendingSync journal;
  // Confirmed once the tree is applied.
  SnapshotSyncBaseline baseline;
  // The snapshot digest of the journal's local revision: the library must still hold it.
  std::string expected_local_digest;
  snapshot_format::SnapshotFileTree tree;
  // The candidate was already the stored baseline: run a full synchronisation after applying.
  bool rerun = false;
};

struct ResumeReviewedResult {
  struct NothingToResume {
    friend bool operator==(const NothingToResume&, const NothingToResume&) = default;
  };
  std::variant<NothingToResume, SnapshotSyncOutcome, ReviewedRecoveryApplication> value;
};

// The local repository of an earlier generation of the same cloud repository.
struct EarlierGeneration {
  SnapshotSyncBinding binding;
  std::shared_ptr<sync_contracts::SnapshotGitStore> store;
};

// Reads an upload back from the cloud: the acceptance of exactly `candidate` with exactly the
// digest of `tree`, else the reason it is not (yet) accepted.
std::expected<SnapshotAcceptance, SnapshotConfirmationError> confirm_snapshot_upload(
    sync_contracts::SnapshotAcceptanceControl& acceptance, const SnapshotPreparedRepository& repository,
    const AccountAccess& access, const SnapshotGitRevision& candidate, const snapshot_format::SnapshotFileTree& tree);

// True when the tree's library holds at least one skill or subagent. A tree that does not
// decode counts as holding some (it is never treated as an empty library).
bool holds_library(const snapshot_format::SnapshotFileTree& tree);

class SnapshotSyncService {
public:
  SnapshotSyncService(std::shared_ptr<sync_contracts::SnapshotGitStore> git_store,
                      std::shared_ptr<sync_contracts::SnapshotGitTransport> transport,
                      std::shared_ptr<sync_contracts::SnapshotAcceptanceControl> acceptance,
                      std::shared_ptr<sync_contracts::SnapshotBaselineStore> baselines,
                      std::shared_ptr<sync_contracts::SnapshotTextMerger> text_merger);

  SnapshotSyncService with_history(std::shared_ptr<sync_contracts::SnapshotHistoryControl> history) &&;
  // Replaces an entry of an equal binding; keeps the list highest generation first.
  SnapshotSyncService with_previous_generation(SnapshotSyncBinding binding,
                                               std::shared_ptr<sync_contracts::SnapshotGitStore> store) &&;

  const std::vector<EarlierGeneration>& earlier_generations() const { return earlier_; }
  const std::shared_ptr<sync_contracts::SnapshotHistoryControl>& history() const { return history_; }

  // ---- the pass ----
  base::Result<SnapshotSyncOutcome, SnapshotSyncError> synchronize(const SnapshotSyncBinding& binding,
                                                                   const AccountAccess& access,
                                                                   const snapshot_format::SnapshotFileTree& local_tree,
                                                                   std::int64_t commit_time);
  base::Result<SyncRun, SnapshotSyncError> capture_and_observe(const SnapshotSyncBinding& binding,
                                                               const AccountAccess& access,
                                                               const snapshot_format::SnapshotFileTree& local_tree,
                                                               std::int64_t commit_time);
  // The head when it already holds the tree, else a new commit on top of it.
  static base::Result<SnapshotGitRevision, SnapshotSyncError> capture(
      sync_contracts::SnapshotGitStore& store, const snapshot_format::SnapshotFileTree& local_tree,
      std::int64_t commit_time);
  // The branch head and whether it holds the tree, as `capture` asks (git is only read)...
  static base::Result<LocalHead, SnapshotSyncError> look_at_head(const sync_contracts::SnapshotGitStore& store,
                                                                 const snapshot_format::SnapshotFileTree& local_tree);
  // ... and the capture that follows from that look.
  static base::Result<SnapshotGitRevision, SnapshotSyncError> capture(
      sync_contracts::SnapshotGitStore& store, const snapshot_format::SnapshotFileTree& local_tree,
      std::int64_t commit_time, const LocalHead& looked);
  // None when the cloud holds no accepted snapshot.
  base::Result<std::optional<CloudObservation>, SnapshotSyncError> observed(const SyncRun& run) const;
  // `projection`, when given, is the merged tree's projection digest, computed already.
  base::Result<SnapshotSyncOutcome, SnapshotSyncError> publish_merged(
      const SyncRun& run, const CloudObservation& cloud, const snapshot_format::SnapshotFileTree& merged_tree,
      const std::optional<std::string>& projection = std::nullopt);

  // ---- upload ----
  base::Result<SnapshotSyncOutcome, SnapshotSyncError> upload(
      const SyncRun& run, const SnapshotGitRevision& candidate, const snapshot_format::SnapshotFileTree& tree,
      const std::optional<SnapshotAcceptance>& expected, const std::optional<std::string>& projection = std::nullopt);

  // ---- interrupted operations ----
  base::Result<std::optional<sync_contracts::SnapshotSyncRecoveryBasis>, SnapshotSyncError> recovery_basis(
      const SyncRun& run, const std::optional<SnapshotAcceptance>& cloud_acceptance);
  // `checked`, when given, is a baseline this pass confirmed from the digests of its own tree: a
  // stored baseline equal to it needs no second reading of that tree.
  base::Result<void, SnapshotSyncError> finish_operation(const SnapshotSyncBinding& binding,
                                                         const SnapshotSyncBaseline* checked = nullptr);
  base::Result<SnapshotSyncBaseline, SnapshotSyncError> validated_completed_baseline(
      const SnapshotSyncBinding& binding, const SnapshotSyncBaseline* checked = nullptr) const;
  base::Result<void, SnapshotSyncError> record_reviewed_operation(
      const ObservedReview& observation, const AccountAccess& access, const SnapshotGitRevision& candidate,
      const sync_contracts::SnapshotReviewedSyncIntent& intent);
  base::Result<ResumeReviewedResult, SnapshotSyncError> resume_reviewed(
      const SnapshotSyncBinding& binding, const AccountAccess& access,
      const snapshot_format::SnapshotFileTree& local_tree, std::int64_t commit_time);
  base::Result<void, SnapshotSyncError> validate_protected_version(
      const SnapshotPendingSync& journal, const AccountAccess& access,
      const sync_contracts::SnapshotPendingProtection& protection) const;
  base::Result<void, SnapshotSyncError> finish_reviewed_operation(const SnapshotSyncBaseline& confirmed);

  // ---- merge base ----
  base::Result<std::optional<snapshot_format::SnapshotFileTree>, SnapshotSyncError> merge_base(
      const SyncRun& run, const std::optional<SnapshotAcceptance>& cloud_acceptance);
  base::Result<std::optional<snapshot_format::SnapshotFileTree>, SnapshotSyncError> previous_generation_basis(
      const SyncRun& run) const;

  // ---- reviewed publications ----
  base::Result<ObservedReview, SnapshotSyncError> observe_review(const SnapshotSyncBinding& binding,
                                                                 const AccountAccess& access,
                                                                 const snapshot_format::SnapshotFileTree& local_tree,
                                                                 std::int64_t commit_time);
  base::Result<SnapshotPreparedRepository, SnapshotSyncError> revalidate_review(const ObservedReview& observation,
                                                                                const AccountAccess& access);
  struct ProtectedReview {
    SnapshotSyncBaseline baseline;
    SnapshotGitRevision protection;
  };
  base::Result<ProtectedReview, SnapshotSyncError> protect_review_locally_saved_state(
      const ObservedReview& observation, const AccountAccess& access, std::int64_t commit_time,
      const sync_contracts::SnapshotSourceMappings& mappings);
  base::Result<sync_contracts::SnapshotHistoryLookup, SnapshotSyncError> retained_target(
      const ObservedReview& observation, const AccountAccess& access, const SnapshotGitRevision& revision) const;
  struct HistoryTarget {
    sync_contracts::SnapshotHistoryLookup lookup;
    snapshot_format::SnapshotFileTree tree;
  };
  base::Result<HistoryTarget, SnapshotSyncError> history_target(const ObservedReview& observation,
                                                                const AccountAccess& access,
                                                                const SnapshotGitRevision& revision);
  base::Result<HistoryPublication, SnapshotSyncError> prepare_history_publication(
      const ObservedReview& observation, const sync_contracts::SnapshotHistoryLookup& target,
      const snapshot_format::SnapshotFileTree& target_tree, bool protect, std::int64_t commit_time);
  base::Result<SnapshotSyncBaseline, SnapshotSyncError> publish_history_restore(
      const ObservedReview& observation, const AccountAccess& access,
      const sync_contracts::SnapshotHistoryLookup& target, const HistoryPublication& publication,
      sync_contracts::SnapshotHistoryRestoreProgress& progress);
  base::Result<ObservedResolution, SnapshotSyncError> observe_resolution(
      const SnapshotSyncBinding& binding, const AccountAccess& access,
      const snapshot_format::SnapshotFileTree& local_tree, std::int64_t commit_time);
  base::Result<ResolvedSnapshotReview, SnapshotSyncError> resolve_conflicts(
      const ObservedResolution& observation, const std::vector<sync_contracts::SnapshotConflictResolution>& decisions);
  base::Result<SnapshotSyncBaseline, SnapshotSyncError> publish_resolution(
      const ObservedResolution& observation, const AccountAccess& access,
      const snapshot_format::SnapshotFileTree& resolved_tree, std::int64_t commit_time,
      const sync_contracts::SnapshotReviewedSyncIntent& intent);
  static std::vector<SnapshotGitRevision> resolution_parents(const ObservedReview& observation);

  sync_contracts::SnapshotGitStore& git_store() const { return *git_store_; }
  sync_contracts::SnapshotTextMerger& text_merger() const { return *text_merger_; }

private:
  base::Result<ResumeReviewedResult, SnapshotSyncError> resume_reviewed_publication(
      const SnapshotPendingSync& journal, const AccountAccess& access, const SnapshotPreparedRepository& repository,
      const SnapshotGitRevision& cloud_revision);
  base::Result<void, SnapshotSyncError> roll_back_upload(const SyncRun& run, const SnapshotGitRevision& candidate);
  // Pushes `candidate` over `expected` and requires the cloud to report exactly it.
  base::Result<void, SnapshotSyncError> push_exactly(const SnapshotPreparedRepository& repository,
                                                     const AccountAccess& access, const SnapshotGitRevision& candidate,
                                                     const std::optional<SnapshotGitRevision>& expected);

  std::shared_ptr<sync_contracts::SnapshotGitStore> git_store_;
  std::shared_ptr<sync_contracts::SnapshotGitTransport> transport_;
  std::shared_ptr<sync_contracts::SnapshotAcceptanceControl> acceptance_;
  std::shared_ptr<sync_contracts::SnapshotBaselineStore> baselines_;
  std::shared_ptr<sync_contracts::SnapshotTextMerger> text_merger_;
  std::shared_ptr<sync_contracts::SnapshotHistoryControl> history_;
  std::vector<EarlierGeneration> earlier_;
};

}  // namespace orvane::membership_sync
