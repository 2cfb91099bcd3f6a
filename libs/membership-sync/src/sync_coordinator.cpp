// The coordinator's synchronisation pass: generation check, resuming a reviewed operation,
// the engine's pass and the automatic apply of newer cloud state.

#include "orvane/membership-sync/sync_coordinator.hpp"

#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/sync-contracts/port.hpp"
#include "review_flows.hpp"

namespace orvane::membership_sync {

using BaselineKind = SnapshotBaselineError::Kind;

namespace {

// An entry of this device stopped the apply after the cloud took the merged state: the refusal
// says that this device's saved changes are safe there, so the user mends the entry, not them.
SnapshotSyncApplyError with_cloud_state(SnapshotSyncApplyError error,
                                        const sync_contracts::SnapshotSyncBaseline& cloud) {
  const auto* refused = error.apply_error();
  if (refused == nullptr || refused->kind() != SnapshotApplyError::Kind::DeviceConflict || refused->detail().empty())
    return error;
  return SnapshotApplyError::device_conflict(
      refused->detail() + ". The cloud holds revision " + cloud.accepted.revision.text() +
      " with this device's saved changes; this device takes it at the next sync once the entry is clear");
}

}  // namespace

SnapshotSyncCoordinator::SnapshotSyncCoordinator(const MembershipSyncFeature& feature, SnapshotSyncService& service,
                                                 sync_contracts::SnapshotBaselineStore& baselines,
                                                 std::shared_ptr<account_contracts::AccountAccessAuthority> authority)
    : feature_(feature), service_(service), baselines_(baselines), authority_(std::move(authority)) {}

std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, SnapshotSyncApplyError>
SnapshotSyncCoordinator::lease(const AccountAccess& access) const {
  ORVANE_TRY(held, authority_->guard_access(access));
  return std::move(*held);
}

std::expected<void, SnapshotSyncApplyError> SnapshotSyncCoordinator::observe_generation(
    const SnapshotSyncBinding& binding, const AccountAccess& access) {
  if (binding.account_id != access.account_id) return std::unexpected(BaselineKind::Invalid);
  ORVANE_TRY(held, lease(access));
  ORVANE_TRY_VOID(baselines_.observe_sync_generation(binding));
  return {};
}

base::Result<SnapshotSyncOutcome, SnapshotSyncExecutionError> SnapshotSyncCoordinator::synchronize(
    const SnapshotSyncBinding& binding, const AccountAccess& access, std::int64_t now_seconds,
    std::future<MembershipSyncFeature::LibraryRead> read_ahead) {
  bool rerun = false;
  base::Result<SnapshotSyncOutcome, SnapshotSyncExecutionError> first =
      synchronize_once(binding, access, now_seconds, rerun, std::move(read_ahead));
  // A resumed review whose candidate was already the stored baseline still needs a full pass.
  // Finishing it closed its journal, so the second pass cannot resume it again.
  if (!first || !rerun) return first;
  return synchronize_once(binding, access, now_seconds, rerun, {});
}

base::Result<SnapshotSyncOutcome, SnapshotSyncExecutionError> SnapshotSyncCoordinator::synchronize_once(
    const SnapshotSyncBinding& binding, const AccountAccess& access, std::int64_t now_seconds, bool& rerun,
    std::future<MembershipSyncFeature::LibraryRead> read_ahead) {
  rerun = false;
  ORVANE_TRY_VOID(binding.validate());
  if (binding.account_id != access.account_id) return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY_VOID(observe_generation(binding, access));
  ORVANE_TRY(local_tree, read_ahead.valid() ? feature_.capture_for_sync(guard(access), std::move(read_ahead))
                                            : feature_.capture_for_sync(guard(access)));

  ORVANE_TRY(resumed, service_.resume_reviewed(binding, access, *local_tree, now_seconds));
  if (auto* outcome = std::get_if<SnapshotSyncOutcome>(&resumed->value)) return std::move(*outcome);
  if (auto* application = std::get_if<ReviewedRecoveryApplication>(&resumed->value)) {
    if (!application->journal.reviewed) return std::unexpected(BaselineKind::Invalid);
    SnapshotImportProtectionReceipt receipt =
        application->journal.reviewed->protection.receipt(application->baseline.accepted);
    auto applied = apply_resumed_state(access, *local_tree, *application);
    if (!applied) return std::unexpected(SnapshotSyncExecutionError::protected_by(receipt, std::move(applied).error()));
    rerun = application->rerun;
    return applied;
  }

  ORVANE_TRY(outcome, service_.synchronize(binding, access, *local_tree, now_seconds));
  auto* apply = std::get_if<SnapshotSyncOutcome::ApplyRequired>(&outcome->value);
  if (!apply || !apply->previous) return std::move(*outcome);
  // A cloud library emptied on another device (or lost there) never empties this one
  // unasked: the user reviews it with a protection instead.
  if (!holds_library(apply->tree) && holds_library(*local_tree)) return std::move(*outcome);

  auto applied = feature_.apply_for_account(guard(access), apply->expected_local_digest, apply->tree,
                                            apply->previous, apply->baseline);
  if (!applied) return std::unexpected(with_cloud_state(std::move(applied).error(), apply->baseline));
  // The library and its baseline are committed now; a journal left open is closed by the
  // next pass, so failing to close it here must not turn the applied state into a failure.
  (void)service_.finish_operation(binding);
  return SnapshotSyncOutcome{SnapshotSyncOutcome::Confirmed{std::move(applied->baseline)}};
}

base::Result<SnapshotSyncOutcome, SnapshotSyncExecutionError> SnapshotSyncCoordinator::apply_resumed_state(
    const AccountAccess& access, const snapshot_format::SnapshotFileTree& local_tree,
    const ReviewedRecoveryApplication& application) {
  const auto& intent = application.journal.reviewed;
  if (!intent) return std::unexpected(BaselineKind::Invalid);
  ORVANE_TRY_VOID(feature_.verify_saved_protection(intent->protection, application.expected_local_digest));

  ORVANE_TRY(held, lease(access));
  ORVANE_TRY(target, review_flow::decoded(application.tree));
  auto prepared = feature_.prepare_snapshot_import(*target, intent->mappings);
  if (!prepared) return std::unexpected(SnapshotSyncApplyError(std::move(prepared).error()));
  held->reset();
  if (snapshot_format::snapshot_digest(local_tree) != prepared->preview.local_digest)
    return std::unexpected(BaselineKind::Stale);

  ORVANE_TRY(applied, feature_.apply_reviewed_sync(guard(access), SnapshotSyncApplyRequest{
                                                                      std::move(*prepared), application.tree,
                                                                      application.baseline,
                                                                      application.journal.previous}));
  // Committed locally: the next pass closes a journal left open.
  (void)service_.finish_reviewed_operation(applied->baseline);
  return SnapshotSyncOutcome{SnapshotSyncOutcome::Confirmed{std::move(applied->baseline)}};
}

}  // namespace orvane::membership_sync
