#pragma once
// How one sync pass ended. Five kinds, each turning into the `SnapshotSyncReport` state of the
// same name; `report` builds that report from copies and leaves the outcome with its caller
// (the coordinator still needs the trees and baselines it carries).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/conflict.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/synchronization.hpp"

namespace orvane::membership_sync {

struct SnapshotSyncOutcome {
  // Both sides agree; the new baseline is stored.
  struct Confirmed {
    sync_contracts::SnapshotSyncBaseline baseline;
    friend bool operator==(const Confirmed&, const Confirmed&) = default;
  };
  // No common state can be proved; the user chooses which side initialises the other.
  struct InitializationRequired {
    sync_contracts::SnapshotGitRevision local_revision;
    sync_contracts::SnapshotAcceptance remote;
    friend bool operator==(const InitializationRequired&, const InitializationRequired&) = default;
  };
  struct Conflicts {
    sync_contracts::SnapshotGitRevision local_revision;
    sync_contracts::SnapshotAcceptance remote;
    std::vector<sync_contracts::SnapshotConflict> conflicts;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };
  // The local library must take `tree`, provided it still has `expected_local_digest` (the
  // snapshot digest of the tree the pass started from); then `baseline` is confirmed over
  // `previous`.
  struct ApplyRequired {
    std::string expected_local_digest;
    sync_contracts::SnapshotSyncBaseline baseline;
    std::optional<sync_contracts::SnapshotSyncBaseline> previous;
    snapshot_format::SnapshotFileTree tree;
    friend bool operator==(const ApplyRequired&, const ApplyRequired&) = default;
  };
  // Uploaded, not yet read back as accepted; the journal stays for a later pass.
  struct ConfirmationPending {
    sync_contracts::SnapshotGitRevision candidate;
    friend bool operator==(const ConfirmationPending&, const ConfirmationPending&) = default;
  };

  std::variant<Confirmed, InitializationRequired, Conflicts, ApplyRequired, ConfirmationPending> value;

  sync_contracts::SnapshotSyncReport report() const;

  friend bool operator==(const SnapshotSyncOutcome&, const SnapshotSyncOutcome&) = default;
};

}  // namespace orvane::membership_sync
