#pragma once
// How far a restore of a retained cloud version has come; carried in the details of a failed
// history restore so that the user learns what already happened. Written only:
// {"candidate","accepted","protection"}, each key always present, null until done.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "orvane/sync-contracts/protection_receipt.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

struct SnapshotHistoryRestoreProgress {
  std::optional<SnapshotGitRevision> candidate;
  std::optional<SnapshotAcceptance> accepted;
  std::optional<SnapshotImportProtectionReceipt> protection;

  friend bool operator==(const SnapshotHistoryRestoreProgress&, const SnapshotHistoryRestoreProgress&) = default;
};

nlohmann::ordered_json to_json(const SnapshotHistoryRestoreProgress& progress);

}  // namespace orvane::sync_contracts
