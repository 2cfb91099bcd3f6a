#pragma once
// AccountSyncActivity: the one writer of the sync activity record of an owner (account, device,
// service origin): when synchronisation was last tried, when it last succeeded, the last report
// and the last problem. Updates are optimistic compare-and-swaps on the whole record, so
// foreground and background passes finishing at once (other threads or processes) never
// overwrite each other: a writer that lost the race starts again from the new record.
//
// A swap refused because another writer holds the owner's lock is retried after a short pause
// (bounded by `busy_retry_limit`), so two writers finishing together both get their attempt
// recorded; three lost races in a row give "snapshot_sync_busy". Errors are
// `SnapshotBaselineError` values; the owner is validated before the store is touched.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "orvane/sync-contracts/port.hpp"
#include "orvane/sync-contracts/synchronization/activity.hpp"

namespace orvane::membership_sync {

inline constexpr std::string_view presentation_unavailable_code = "snapshot_sync_presentation_unavailable";

class AccountSyncActivity {
public:
  // How one pass ended: its report, or a problem (a stable code and whether a retry may help).
  using Outcome = std::variant<sync_contracts::SnapshotSyncReport, sync_contracts::SnapshotSyncProblem>;

  explicit AccountSyncActivity(std::shared_ptr<sync_contracts::SnapshotSyncActivityStore> store,
                               std::chrono::milliseconds busy_pause = std::chrono::milliseconds(5),
                               int busy_retry_limit = 200)
      : store_(std::move(store)), busy_pause_(busy_pause), busy_retry_limit_(busy_retry_limit) {}

  std::expected<std::optional<sync_contracts::SnapshotSyncActivity>, sync_contracts::SnapshotBaselineError> read(
      const sync_contracts::SnapshotSyncOwner& owner) const;
  // `now` in Unix seconds.
  std::expected<void, sync_contracts::SnapshotBaselineError> record(const sync_contracts::SnapshotSyncOwner& owner,
                                                                    const Outcome& outcome, std::uint64_t now);
  // Marks the stored report as not presentable, if it is still `report`; one swap, no retry.
  std::expected<void, sync_contracts::SnapshotBaselineError> presentation_problem(
      const sync_contracts::SnapshotSyncOwner& owner, const sync_contracts::SnapshotSyncReport& report);

private:
  std::shared_ptr<sync_contracts::SnapshotSyncActivityStore> store_;
  std::chrono::milliseconds busy_pause_;
  int busy_retry_limit_;
};

}  // namespace orvane::membership_sync
