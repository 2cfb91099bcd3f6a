// The account flows that need the user: the cloud-restore review, the conflict resolution and
// the history restore. Each call assembles the engine as a pass does, runs one coordinator
// operation and drops everything; none records sync activity.
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "runtime_account_run.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

// The keys keep the order in which they are inserted here, because ordered_json does not sort
// them, so moving a line changes the output text.
nlohmann::ordered_json to_json(const SnapshotSyncReviewReceipt& receipt) {
  // Created as an explicit array so that a receipt with no problems gives []; a
  // default-constructed value would come out as null.
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const auto& problem : receipt.source_problems) problems.push_back(sync_contracts::to_json(problem));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["imported"] = sync_contracts::to_json(receipt.imported);
  out["accepted"] = sync_contracts::to_json(receipt.accepted);
  out["protection"] = sync_contracts::to_json(receipt.protection);
  out["sourceProblems"] = std::move(problems);
  return out;
}

namespace account_flows {

using membership_sync::SnapshotSyncCoordinator;

// The service and baselines are dereferenced here, and assembly fills them in as its last steps,
// so the run must come from an assemble call that succeeded. Callers declare the run before the
// coordinator, so the coordinator is destroyed first.
SnapshotSyncCoordinator coordinator(Runtime::State& state, AccountSyncRun& run) {
  return SnapshotSyncCoordinator(*state.membership_sync, *run.service, *run.baselines, run.account);
}

// Takes both arguments by value and moves them on, so callers give up their applied result. The
// problems come separately because the applied result is read here only for its other three parts.
SnapshotSyncReviewReceipt receipt(membership_sync::AppliedSnapshotReview applied,
                                  std::vector<sync_contracts::SourceRestoreProblem> problems) {
  return SnapshotSyncReviewReceipt{std::move(applied.imported), std::move(applied.accepted),
                                   std::move(applied.protection), std::move(problems)};
}

// Whatever the parser objects to, the caller sees the single code
// snapshot_history_invalid_request. Both history flows call this before assembling, so malformed
// text fails without entering the gate or contacting the service.
std::expected<sync_contracts::SnapshotGitRevision, RuntimeError> revision(std::string_view text) {
  auto parsed = sync_contracts::SnapshotGitRevision::parse(text);
  if (!parsed) return std::unexpected(account_sync_failure("snapshot_history_invalid_request"));
  return std::move(*parsed);
}

}  // namespace account_flows

// Without a revision, assembly makes no history lookup and compares no generations. The prepared
// review ends with this call, together with the engine and its lease, so nothing is handed over to
// a later apply.
Runtime::Result<membership_sync::SnapshotSyncReviewPreview> Runtime::preview_account_sync_review(
    const sync_contracts::SnapshotSourceMappings& mappings) {
  ORVANE_TRY(run, AccountSyncRun::assemble(*state_, std::nullopt));
  AccountSyncRun& engine = **run;
  auto coordinator = account_flows::coordinator(*state_, engine);
  ORVANE_TRY(prepared, coordinator.prepare_review(*engine.binding, *engine.access, mappings, engine.now));
  ORVANE_TRY(preview, prepared->preview());
  return std::move(*preview);
}

Runtime::Result<SnapshotSyncReviewReceipt> Runtime::apply_account_sync_review(
    const sync_contracts::SnapshotSyncReviewRequest& request) {
  ORVANE_TRY(run, AccountSyncRun::assemble(*state_, std::nullopt));
  AccountSyncRun& engine = **run;
  auto coordinator = account_flows::coordinator(*state_, engine);
  // The review is prepared anew from the mappings in the request, not taken from an earlier
  // preview. Preparing and applying share engine.now, so both steps work with one time.
  ORVANE_TRY(prepared, coordinator.prepare_review(*engine.binding, *engine.access, request.mappings, engine.now));
  ORVANE_TRY(applied, coordinator.apply_review(*prepared, *engine.access, request, engine.now));
  // The problems are moved out of the prepared review only now, since apply_review still needed it
  // whole.
  return account_flows::receipt(std::move(*applied), std::move(prepared->prepared.preview.source_problems));
}

Runtime::Result<sync_contracts::SnapshotSyncConflictPreview> Runtime::preview_account_sync_conflicts(
    const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
    const sync_contracts::SnapshotSourceMappings& mappings) {
  ORVANE_TRY(run, AccountSyncRun::assemble(*state_, std::nullopt));
  AccountSyncRun& engine = **run;
  auto coordinator = account_flows::coordinator(*state_, engine);
  // The resolutions go in at preparation, so the preview already reflects the choices made and
  // another set of choices needs another call.
  ORVANE_TRY(prepared, coordinator.prepare_conflict_resolution(*engine.binding, *engine.access, resolutions, mappings, engine.now));
  ORVANE_TRY(preview, prepared->preview());
  return std::move(*preview);
}

Runtime::Result<SnapshotSyncReviewReceipt> Runtime::apply_account_sync_conflicts(
    const sync_contracts::SnapshotSyncConflictRequest& request) {
  sync_contracts::SnapshotSourceMappings mappings;
  // The request's paths are turned into filesystem paths under the same keys, the form that
  // preparation takes. This happens before assembly, so it holds no lease.
  for (const auto& [key, path] : request.mappings) mappings.emplace(key, std::filesystem::path(path));
  ORVANE_TRY(run, AccountSyncRun::assemble(*state_, std::nullopt));
  AccountSyncRun& engine = **run;
  auto coordinator = account_flows::coordinator(*state_, engine);
  ORVANE_TRY(prepared, coordinator.prepare_conflict_resolution(*engine.binding, *engine.access, request.resolutions,
                                                          mappings, engine.now));
  ORVANE_TRY(applied, coordinator.apply_conflict_resolution(*prepared, *engine.access, request, engine.now));
  std::vector<sync_contracts::SourceRestoreProblem> problems;
  // A conflict resolution may carry no inner prepared review. The test keeps it from being
  // dereferenced then, and the receipt gets an empty problem list.
  if (prepared->prepared) problems = prepared->prepared->preview.source_problems;
  return account_flows::receipt(std::move(*applied), std::move(problems));
}

Runtime::Result<membership_sync::SnapshotHistoryRestorePreview> Runtime::preview_account_history_restore(
    std::string_view revision, const sync_contracts::SnapshotSourceMappings& mappings) {
  ORVANE_TRY(selected, account_flows::revision(revision));
  // Passing the revision makes assembly look up its generation and compare it with the
  // repository's current one. If the lookup gives 3 and the repository is at 4, the call ends with
  // snapshot_remote_generation_changed before any preview is made.
  ORVANE_TRY(run, AccountSyncRun::assemble(*state_, *selected));
  AccountSyncRun& engine = **run;
  auto coordinator = account_flows::coordinator(*state_, engine);
  ORVANE_TRY(preview, coordinator.preview_history_restore(*engine.binding, *engine.access, *selected, mappings, engine.now));
  return std::move(*preview);
}

Runtime::Result<SnapshotSyncReviewReceipt> Runtime::apply_account_history_restore(
    std::string_view revision, const sync_contracts::SnapshotSyncReviewRequest& request) {
  ORVANE_TRY(selected, account_flows::revision(revision));
  ORVANE_TRY(run, AccountSyncRun::assemble(*state_, *selected));
  AccountSyncRun& engine = **run;
  auto coordinator = account_flows::coordinator(*state_, engine);
  // Built from the parsed revision and the request's own fields, so the mappings applied are the
  // same ones given to preparation on the next step.
  const membership_sync::SnapshotHistoryRestoreRequest restore{*selected, request.confirmation, request.protection,
                                                               request.mappings};
  ORVANE_TRY(prepared, coordinator.prepare_history_restore(*engine.binding, *engine.access, *selected, request.mappings, engine.now));
  // The receipt takes its source problems from this preview. It is made before applying, so a
  // preview that fails returns while apply_history_restore has not yet run.
  ORVANE_TRY(preview, prepared->preview());
  ORVANE_TRY(applied, coordinator.apply_history_restore(*prepared, *engine.access, restore, engine.now));
  return account_flows::receipt(std::move(*applied), std::move(preview->review.preview.source_problems));
}

}  // namespace orvane::bootstrap
