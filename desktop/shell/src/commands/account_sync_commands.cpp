// The Cloud sync page: the sync status, one pass, the cloud-restore review, conflicts, the
// retained versions and their restore. A pass and the three restores invalidate every page's
// data once they returned; previews and queries emit nothing.
#include "orvane/desktop/account_commands.hpp"

#include <nlohmann/json.hpp>

#include "account_call.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/sync-contracts/remote/history.hpp"
#include "orvane/sync-contracts/synchronization/activity.hpp"
#include "orvane/sync-contracts/synchronization/conflicts.hpp"
#include "orvane/sync-contracts/synchronization/review.hpp"
#include "orvane/bootstrap/imported_sources.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/sync-contracts/records.hpp"
#include "orvane/sync-contracts/resolution.hpp"
#include "orvane/sync-contracts/synchronization.hpp"

namespace orvane::desktop::commands {
namespace {

using account::review::DesktopReviewReceipt;

}  // namespace

// Adds the key only when the rescan reports something; otherwise the answer passes through
// unchanged, and a reader has to treat a missing "sourceRescan" as nothing to report. The scan
// runs inside the step's call, so the lease is still held and the reply waits for it.
nlohmann::ordered_json with_sources_rescanned(Runtime& runtime, nlohmann::ordered_json answer) {
  if (auto rescan = bootstrap::rescan_imported_sources(runtime, "with Refresh on the Discover page"))
    answer["sourceRescan"] = std::move(*rescan);
  return answer;
}

namespace {

// A restore's answer: the receipt with the outcome of re-applying the preferences after it.
Reply review_answer(Runtime& runtime, const Runtime::Result<bootstrap::SnapshotSyncReviewReceipt>& result,
                    const Reapply& reapply) {
  // A failed restore returns before the preferences are re-applied or any source is scanned.
  if (!result) return rejected(ApiError::from_runtime(result.error()));
  // The receipt is built first, including the outcome of the preferences, and the rescan comes
  // after it, because an argument is evaluated before the function that takes it runs. A problem
  // with the preferences is reported inside a successful answer and does not turn the restore into
  // a failure.
  return with_sources_rescanned(runtime, to_json(DesktopReviewReceipt{*result, presentation_problem(reapply)}));
}

void add_queries(CommandTable& table) {
  table.add("account_sync_status", BlockingCommand([](CommandContext& context, const Arguments&)
                                                       -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [](Runtime& runtime) {
          // No recorded activity is a successful answer of JSON null, which keeps it distinct from
          // a failed query, answered as a rejection.
          return answer(runtime.account_sync_status(), [](const std::optional<sync_contracts::SnapshotSyncActivity>& activity) {
            return activity ? sync_contracts::to_json(*activity) : nlohmann::ordered_json(nullptr);
          });
        },
        Afterwards::Nothing, "Synchronization status query failed");
  }));
  table.add("account_history_page", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                        -> std::expected<BlockingStep, Rejection> {
    // The cursor is required, so a request for the first page has to send one too; a call without
    // it is refused before the lease is taken.
    ORVANE_TRY(cursor, arguments.required<std::string>("cursor"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [cursor = std::move(*cursor)](Runtime& runtime) {
          return answer(runtime.account_history_page(cursor), ToJson{});
        },
        Afterwards::Nothing, "history query task failed");
  }));
}

void add_synchronize(CommandTable& table) {
  table.add("synchronize_account", BlockingCommand([](CommandContext& context, const Arguments&)
                                                       -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [&state = context.state, &window = context.window](Runtime& runtime) -> Reply {
          auto report = runtime.synchronize_account();
          // A failed pass skips the preferences and the rescan but still emits the AccountData
          // events, since the call did return. Pages therefore re-read their data after a failure
          // too.
          if (!report) return rejected(ApiError::from_runtime(report.error()));
          // The report is moved into the receipt and must not be read after this. The receipt also
          // takes the function that re-applies the preferences, and the finished receipt then goes
          // through the rescan.
          return with_sources_rescanned(runtime, to_json(account::synchronization::sync_receipt(
                                                     std::move(*report), reapply_preferences(runtime, state, window))));
        },
        Afterwards::AccountData, "account synchronization task failed");
  }));
}

// Preview and apply are separate commands with no state kept between them here. The preview takes
// the path mappings, while the apply takes a complete request record, so what the caller learned
// from the preview has to come back inside that request.
void add_review(CommandTable& table) {
  table.add("preview_account_sync_review", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                               -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(mappings, read_mappings(arguments, "mappings"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [mappings = std::move(*mappings)](Runtime& runtime) {
          return answer(runtime.preview_account_sync_review(mappings), ToJson{});
        },
        Afterwards::Nothing, "account review task failed");
  }));
  table.add("apply_account_sync_review", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                             -> std::expected<BlockingStep, Rejection> {
    // The record is parsed before the lease is taken, so a malformed request never reaches the
    // restore and emits no events.
    ORVANE_TRY(request, read_record(arguments, "request", sync_contracts::snapshot_sync_review_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [request = std::move(*request), &state = context.state, &window = context.window](Runtime& runtime) {
          // C++ does not fix the order in which these arguments are evaluated. That is harmless
          // here, because reapply_preferences only builds a function; review_answer calls on it
          // after it has seen that the restore succeeded. Applying the preferences directly in
          // this argument could run them before the restore.
          return review_answer(runtime, runtime.apply_account_sync_review(request), reapply_preferences(runtime, state, window));
        },
        Afterwards::AccountData, "account restore task failed");
  }));
}

void add_conflicts(CommandTable& table) {
  table.add("preview_account_sync_conflicts", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                                  -> std::expected<BlockingStep, Rejection> {
    // Arguments are checked in order and the first failure is the answer: if both resolutions and
    // mappings are malformed, only the resolutions are reported.
    ORVANE_TRY(resolutions,
               read_record(arguments, "resolutions", sync_contracts::snapshot_conflict_resolutions_from_json));
    ORVANE_TRY(mappings, read_mappings(arguments, "mappings"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [resolutions = std::move(*resolutions), mappings = std::move(*mappings)](Runtime& runtime) {
          return answer(runtime.preview_account_sync_conflicts(resolutions, mappings), ToJson{});
        },
        Afterwards::Nothing, "account conflict review failed");
  }));
  table.add("apply_account_sync_conflicts", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                                -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", sync_contracts::snapshot_sync_conflict_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [request = std::move(*request), &state = context.state, &window = context.window](Runtime& runtime) {
          // Shares review_answer with the other two restores, so the three answer with the same
          // receipt shape and rescan rule.
          return review_answer(runtime, runtime.apply_account_sync_conflicts(request), reapply_preferences(runtime, state, window));
        },
        Afterwards::AccountData, "account conflict application failed");
  }));
}

// Both commands name the retained version by its revision. The preview combines it with path
// mappings, the restore with a review request.
void add_history(CommandTable& table) {
  table.add("preview_account_history_restore", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                                   -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(revision, arguments.required<std::string>("revision"));
    ORVANE_TRY(mappings, read_mappings(arguments, "mappings"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [revision = std::move(*revision), mappings = std::move(*mappings)](Runtime& runtime) {
          return answer(runtime.preview_account_history_restore(revision, mappings), ToJson{});
        },
        Afterwards::Nothing, "history review task failed");
  }));
  table.add("apply_account_history_restore", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                                 -> std::expected<BlockingStep, Rejection> {
    // The revision travels beside the request, not taken from it, and both go to the runtime
    // together. No comparison of the two is made here, so a caller must send the revision it
    // previewed.
    ORVANE_TRY(revision, arguments.required<std::string>("revision"));
    ORVANE_TRY(request, read_record(arguments, "request", sync_contracts::snapshot_sync_review_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [revision = std::move(*revision), request = std::move(*request), &state = context.state,
         &window = context.window](Runtime& runtime) {
          // The step owns revision and request by value, because the arguments they were read from
          // belong to the worker task and may be gone when the blocking thread runs.
          return review_answer(runtime, runtime.apply_account_history_restore(revision, request),
                               reapply_preferences(runtime, state, window));
        },
        Afterwards::AccountData, "history restore task failed");
  }));
}

}  // namespace
}  // namespace orvane::desktop::commands

namespace orvane::desktop {

// Each group registers its own names and reads nothing from the others, so their order matters
// only if a name were used twice, where the earlier group would keep it.
void add_account_sync_commands(CommandTable& table) {
  commands::add_queries(table);
  commands::add_synchronize(table);
  commands::add_review(table);
  commands::add_conflicts(table);
  commands::add_history(table);
}

}  // namespace orvane::desktop
