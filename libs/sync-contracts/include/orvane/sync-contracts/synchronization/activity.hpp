#pragma once
// How cloud synchronisation last went for one account, device and service: the activity record
// kept in one file per owner. Plain values; equality compares every field (the store's
// compare-and-swap relies on it).
//
// JSON: compact, keys in table order, every key written (null when absent). Reading: "owner",
// "lastAttemptAt" and "consecutiveFailures" required, the others may be left out (read as
// null); unknown keys refused (the report inside reads with its own, lenient reader).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/synchronization.hpp"

namespace orvane::sync_contracts {

inline constexpr std::size_t max_owner_origin_bytes = 2056;

struct SnapshotSyncOwner {
  std::string account_id;
  std::string device_id;
  std::string service_origin;

  // In order: account id (64 digits), device id (32), an origin of 9 to 2056 bytes starting
  // "https://", after which no "/", "?", "#", "@", "\" and no Unicode white space. Every
  // failure is `snapshot_baseline_invalid`. Readers and writers of activity check it first.
  std::expected<void, SnapshotBaselineError> validate() const;

  // The activity file's name: lowercase hex SHA-256 of the owner's compact JSON, then ".json".
  // Validates first.
  std::expected<std::string, SnapshotBaselineError> activity_file_name() const;

  friend bool operator==(const SnapshotSyncOwner&, const SnapshotSyncOwner&) = default;
};

struct SnapshotSyncProblem {
  std::string code;
  bool retryable = false;

  friend bool operator==(const SnapshotSyncProblem&, const SnapshotSyncProblem&) = default;
};

struct SnapshotSyncActivity {
  SnapshotSyncOwner owner;
  // Unix seconds of the last pass.
  std::uint64_t last_attempt_at = 0;
  // Unix seconds of the last pass that ended "confirmed".
  std::optional<std::uint64_t> last_success_at;
  // The last pass's report; absent when it failed or none completed.
  std::optional<SnapshotSyncReport> report;
  // The last pass's failure; absent when it produced a report.
  std::optional<SnapshotSyncProblem> problem;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const SnapshotSyncActivity&, const SnapshotSyncActivity&) = default;
};

nlohmann::ordered_json to_json(const SnapshotSyncOwner& owner);
nlohmann::ordered_json to_json(const SnapshotSyncProblem& problem);
nlohmann::ordered_json to_json(const SnapshotSyncActivity& activity);

std::expected<SnapshotSyncOwner, base::Error> snapshot_sync_owner_from_json(const nlohmann::json& value);
std::expected<SnapshotSyncProblem, base::Error> snapshot_sync_problem_from_json(const nlohmann::json& value);
std::expected<SnapshotSyncActivity, base::Error> snapshot_sync_activity_from_json(const nlohmann::json& value);

// The stored text: compact JSON, read back strictly.
std::expected<std::string, base::Error> write_sync_activity(const SnapshotSyncActivity& activity);
std::expected<SnapshotSyncActivity, base::Error> read_sync_activity(std::string_view text);

}  // namespace orvane::sync_contracts
