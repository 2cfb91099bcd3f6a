// The sync activity record, updated by compare-and-swap.

#include "orvane/membership-sync/account_sync_activity.hpp"

#include <limits>
#include <thread>

#include "orvane/base/try.hpp"

namespace orvane::membership_sync {

using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncActivity;
using Kind = SnapshotBaselineError::Kind;

// Keeps a record of how an owner's sync attempts ended, read and written through store_. Each call
// validates the owner first, so an invalid one never reaches the store. A writer reads the record,
// changes a copy and swaps it in against the value it read, so a concurrent change surfaces as
// Stale instead of being overwritten. record() retries such a swap, while presentation_problem()
// hands the error to its caller.
std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> AccountSyncActivity::read(
    const sync_contracts::SnapshotSyncOwner& owner) const {
  ORVANE_TRY_VOID(owner.validate());
  return store_->read(owner);
}

std::expected<void, SnapshotBaselineError> AccountSyncActivity::record(const sync_contracts::SnapshotSyncOwner& owner,
                                                                       const Outcome& outcome, std::uint64_t now) {
  ORVANE_TRY_VOID(owner.validate());
  int stale = 0;
  int busy = 0;
  // Each round rereads the record, so next builds on the newest state. Stale and busy swaps are
  // counted apart over the whole call: with a busy_retry_limit_ of 3, the fourth busy swap is
  // returned as the error, however many stale ones came between.
  while (stale < sync_contracts::max_activity_swap_attempts) {
    ORVANE_TRY(current, store_->read(owner));
    SnapshotSyncActivity next = current->value_or(SnapshotSyncActivity{owner, 0, std::nullopt, std::nullopt,
                                                                       std::nullopt, 0});
    next.last_attempt_at = now;
    if (const auto* report = std::get_if<sync_contracts::SnapshotSyncReport>(&outcome)) {
      next.report = *report;
      next.problem = std::nullopt;
      next.consecutive_failures = 0;
      // An unconfirmed report still clears the failure count but keeps the earlier success time.
      if (report->state() == "confirmed") next.last_success_at = now;
    } else {
      next.report = std::nullopt;
      next.problem = std::get<sync_contracts::SnapshotSyncProblem>(outcome);
      // Stops at the maximum, since wrapping to 0 would make a long run of failures look like
      // none.
      if (next.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++next.consecutive_failures;
    }
    auto swapped = store_->compare_and_swap(*current, next);
    if (swapped) return {};
    if (swapped.error().kind() == Kind::Stale) {
      ++stale;
    } else if (swapped.error().kind() == Kind::SyncBusy && busy < busy_retry_limit_) {
      // Another writer holds the owner's lock for the moment its write takes.
      ++busy;
      std::this_thread::sleep_for(busy_pause_);
    } else {
      return std::unexpected(swapped.error());
    }
  }
  return std::unexpected(Kind::SyncBusy);
}

std::expected<void, SnapshotBaselineError> AccountSyncActivity::presentation_problem(
    const sync_contracts::SnapshotSyncOwner& owner, const sync_contracts::SnapshotSyncReport& report) {
  ORVANE_TRY_VOID(owner.validate());
  ORVANE_TRY(current, store_->read(owner));
  // The problem belongs to this very report: if there is no record or another outcome has replaced
  // the report, nothing is written and the call succeeds.
  if (!*current || !(*current)->report || *(*current)->report != report) return {};
  SnapshotSyncActivity next = **current;
  next.problem = sync_contracts::SnapshotSyncProblem{std::string(presentation_unavailable_code), false};
  return store_->compare_and_swap(*current, next);
}

}  // namespace orvane::membership_sync
