#pragma once
// SnapshotSyncCoordinator: one account synchronisation call, joining the sync engine (which
// deals with the local sync repository and the service) and `MembershipSyncFeature` (which
// reads, protects and overwrites the local library). Built per call over borrowed parts and
// dropped when the call returns; it holds no state.
//
// - `synchronize`: checks binding and account, records the generation seen, finishes a
//   reviewed operation an earlier run left half done, runs the engine's pass and applies newer
//   cloud state when the library is still the previously synchronised state. A cloud tree
//   holding no skill and no subagent is never applied that way over a library that holds
//   some: the pass answers apply required and the user reviews.
// - The three flows that need the user (cloud restore, history restore, conflict resolution)
//   prepare, preview with a token, and apply: the apply prepares again, checks the token, the
//   local digest and the stored baseline, takes the chosen protection, publishes, then
//   overwrites the library. Once a protection exists every failure carries its receipt.
// - Once the local apply committed, closing the engine's journal may fail without failing the
//   call: the result stands and the next pass closes it.

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/account-contracts/account_access_authority.hpp"
#include "orvane/membership-sync/import_planning.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/membership-sync/sync_coordinator_error.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/sync-contracts/synchronization/conflicts.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"
#include "orvane/sync-contracts/synchronization/review.hpp"

namespace orvane::membership_sync {

// What a cloud restore (or history restore) would do: the import preview's six keys, the
// review token as "confirmation", the cloud version under review as "remote", and the sources.
struct SnapshotSyncReviewPreview {
  sync_contracts::SnapshotImportPreview preview;
  std::string confirmation;
  SnapshotAcceptance remote;
  std::vector<sync_contracts::SnapshotBackupSource> sources;

  friend bool operator==(const SnapshotSyncReviewPreview&, const SnapshotSyncReviewPreview&) = default;
};

// {"accountId","deviceId","generation", the review preview's keys, "selected"}.
struct SnapshotHistoryRestorePreview {
  std::string account_id;
  std::string device_id;
  std::uint64_t generation = 0;
  SnapshotSyncReviewPreview review;
  sync_contracts::SnapshotHistoryVersion selected;

  friend bool operator==(const SnapshotHistoryRestorePreview&, const SnapshotHistoryRestorePreview&) = default;
};

struct SnapshotHistoryRestoreRequest {
  SnapshotGitRevision revision;
  std::string confirmation;
  sync_contracts::SnapshotSyncProtectionChoice protection;
  SnapshotSourceMappings mappings;

  friend bool operator==(const SnapshotHistoryRestoreRequest&, const SnapshotHistoryRestoreRequest&) = default;
};

// The result of an applied review, history restore or conflict resolution: the local import,
// the cloud version that is now this device's baseline, and the protection taken before.
struct AppliedSnapshotReview {
  sync_contracts::SnapshotImportReceipt imported;
  SnapshotAcceptance accepted;
  SnapshotImportProtectionReceipt protection;

  friend bool operator==(const AppliedSnapshotReview&, const AppliedSnapshotReview&) = default;
};

nlohmann::ordered_json to_json(const SnapshotSyncReviewPreview& preview);
nlohmann::ordered_json to_json(const SnapshotHistoryRestorePreview& preview);
// {"imported","accepted","protection"}; the runtime adds "sourceProblems".
nlohmann::ordered_json to_json(const AppliedSnapshotReview& applied);

struct PreparedSnapshotSyncReview {
  PreparedSnapshotImport prepared;
  sync_contracts::SnapshotSyncReviewIdentity identity;
  ObservedReview observation;
  SnapshotSourceMappings mappings;

  std::expected<SnapshotSyncReviewPreview, SnapshotSyncReviewError> preview() const;
};

struct PreparedSnapshotHistoryReview {
  PreparedSnapshotImport prepared;
  sync_contracts::SnapshotSyncReviewIdentity identity;
  ObservedReview observation;
  sync_contracts::SnapshotHistoryLookup lookup;
  snapshot_format::SnapshotFileTree tree;

  std::expected<SnapshotHistoryRestorePreview, SnapshotSyncReviewError> preview() const;
};

struct PreparedSnapshotConflictReview {
  // Present only when every conflict is decided.
  std::optional<snapshot_format::SnapshotFileTree> resolved_tree;
  ObservedResolution observation;
  std::vector<sync_contracts::SnapshotReviewedConflict> open;
  std::vector<sync_contracts::SnapshotResolvedConflict> decided;
  std::vector<sync_contracts::SnapshotConflictResolution> resolutions;
  std::optional<PreparedSnapshotImport> prepared;
  std::optional<sync_contracts::SnapshotSyncReviewIdentity> identity;
  SnapshotSourceMappings mappings;

  // The resolution token; none while a conflict is open.
  std::expected<std::optional<std::string>, SnapshotSyncReviewError> confirmation() const;
  // "confirmation" is empty while a conflict is open.
  std::expected<sync_contracts::SnapshotSyncConflictPreview, SnapshotSyncReviewError> preview() const;
};

class SnapshotSyncCoordinator {
public:
  // All four are borrowed for the call; `service` carries the history control and the earlier
  // generations it was built with.
  SnapshotSyncCoordinator(const MembershipSyncFeature& feature, SnapshotSyncService& service,
                          sync_contracts::SnapshotBaselineStore& baselines,
                          std::shared_ptr<account_contracts::AccountAccessAuthority> authority);

  // ---- one synchronisation pass ----
  // `read_ahead`, when given: the library as `MembershipSyncFeature::snapshot_tree` read it on
  // another thread since the call began, which the first pass takes in place of reading it.
  std::expected<SnapshotSyncOutcome, SnapshotSyncExecutionError> synchronize(
      const SnapshotSyncBinding& binding, const AccountAccess& access, std::int64_t now_seconds,
      std::future<MembershipSyncFeature::LibraryRead> read_ahead = {});
  // Records that the binding's generation was seen, under the account's lease.
  std::expected<void, SnapshotSyncApplyError> observe_generation(const SnapshotSyncBinding& binding,
                                                                 const AccountAccess& access);

  // ---- restoring the cloud state ----
  std::expected<PreparedSnapshotSyncReview, SnapshotSyncReviewError> prepare_review(
      const SnapshotSyncBinding& binding, const AccountAccess& access, const SnapshotSourceMappings& mappings,
      std::int64_t now_seconds);
  std::expected<AppliedSnapshotReview, SnapshotSyncReviewError> apply_review(
      const PreparedSnapshotSyncReview& prepared, const AccountAccess& access,
      const sync_contracts::SnapshotSyncReviewRequest& request, std::int64_t now_seconds);

  // ---- restoring a retained version (through the service's history control) ----
  std::expected<PreparedSnapshotHistoryReview, SnapshotSyncReviewError> prepare_history_restore(
      const SnapshotSyncBinding& binding, const AccountAccess& access, const SnapshotGitRevision& selected,
      const SnapshotSourceMappings& mappings, std::int64_t now_seconds);
  std::expected<SnapshotHistoryRestorePreview, SnapshotSyncReviewError> preview_history_restore(
      const SnapshotSyncBinding& binding, const AccountAccess& access, const SnapshotGitRevision& selected,
      const SnapshotSourceMappings& mappings, std::int64_t now_seconds);
  std::expected<void, SnapshotSyncReviewError> validate_history_application(
      const PreparedSnapshotHistoryReview& prepared, const AccountAccess& access,
      const SnapshotHistoryRestoreRequest& request) const;
  std::expected<AppliedSnapshotReview, SnapshotHistoryRestoreError> apply_history_restore(
      const PreparedSnapshotHistoryReview& prepared, const AccountAccess& access,
      const SnapshotHistoryRestoreRequest& request, std::int64_t now_seconds);

  // ---- settling conflicts ----
  std::expected<PreparedSnapshotConflictReview, SnapshotSyncReviewError> prepare_conflict_resolution(
      const SnapshotSyncBinding& binding, const AccountAccess& access,
      const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
      const SnapshotSourceMappings& mappings, std::int64_t now_seconds);
  std::expected<AppliedSnapshotReview, SnapshotSyncReviewError> apply_conflict_resolution(
      const PreparedSnapshotConflictReview& prepared, const AccountAccess& access,
      const sync_contracts::SnapshotSyncConflictRequest& request, std::int64_t now_seconds);

private:
  AccountGuard guard(const AccountAccess& access) const { return {authority_, access}; }
  std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, SnapshotSyncApplyError> lease(
      const AccountAccess& access) const;
  std::expected<SnapshotSyncOutcome, SnapshotSyncExecutionError> synchronize_once(
      const SnapshotSyncBinding& binding, const AccountAccess& access, std::int64_t now_seconds, bool& rerun,
      std::future<MembershipSyncFeature::LibraryRead> read_ahead);
  std::expected<SnapshotSyncOutcome, SnapshotSyncExecutionError> apply_resumed_state(
      const AccountAccess& access, const snapshot_format::SnapshotFileTree& local_tree,
      const ReviewedRecoveryApplication& application);
  // The library's tree must still be the one the review saw; the stored baseline still the
  // observed previous one.
  std::expected<void, SnapshotSyncReviewError> check_unchanged(const AccountAccess& access,
                                                               const ObservedReview& observation,
                                                               std::string_view local_digest) const;

  const MembershipSyncFeature& feature_;
  SnapshotSyncService& service_;
  sync_contracts::SnapshotBaselineStore& baselines_;
  std::shared_ptr<account_contracts::AccountAccessAuthority> authority_;
};

}  // namespace orvane::membership_sync
