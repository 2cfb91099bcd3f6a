#pragma once
// How one cloud synchronisation ended: a report in one of five states. Plain value; equality
// compares the state and all its keys, conflicts element by element in order.
//
// JSON: an object with "state" first and the state's keys after it in table order. Reading:
// "state" is required and must be one of the five texts exactly; every key of the state is
// required, keys the state does not define are ignored (and lost on writing).

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/conflict.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

struct SnapshotSyncReport {
  // The library and the cloud agree; `accepted` is the acceptance the new baseline holds.
  struct Confirmed {
    SnapshotAcceptance accepted;
    friend bool operator==(const Confirmed&, const Confirmed&) = default;
  };
  // The two sides share no common state; the user must choose which initialises the other.
  struct InitializationRequired {
    SnapshotGitRevision local_revision;
    SnapshotAcceptance remote;
    friend bool operator==(const InitializationRequired&, const InitializationRequired&) = default;
  };
  // The merge left conflicts for the user, in the engine's order.
  struct Conflicts {
    SnapshotGitRevision local_revision;
    SnapshotAcceptance remote;
    std::vector<SnapshotConflict> conflicts;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };
  // The cloud snapshot must be applied; the library must still have this projection digest.
  struct ApplyRequired {
    std::string expected_local_digest;
    SnapshotAcceptance remote;
    friend bool operator==(const ApplyRequired&, const ApplyRequired&) = default;
  };
  // Published but not yet confirmed by the service; the next pass resumes from the journal.
  struct ConfirmationPending {
    SnapshotGitRevision candidate;
    friend bool operator==(const ConfirmationPending&, const ConfirmationPending&) = default;
  };

  std::variant<Confirmed, InitializationRequired, Conflicts, ApplyRequired, ConfirmationPending> value;

  // "confirmed", "initialization_required", "conflicts", "apply_required", "confirmation_pending".
  std::string_view state() const;

  friend bool operator==(const SnapshotSyncReport&, const SnapshotSyncReport&) = default;
};

nlohmann::ordered_json to_json(const SnapshotSyncReport& report);
std::expected<SnapshotSyncReport, base::Error> snapshot_sync_report_from_json(const nlohmann::json& value);

}  // namespace orvane::sync_contracts
