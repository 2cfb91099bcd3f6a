#pragma once
// The pending-synchronisation journal: written before a publication pushes or a reviewed
// operation overwrites anything, cleared after the last step, resumed from when a pass finds
// it. The local sync repository keeps it (`sync-operation.json`). Plain values; equality is
// whole, nested records included.
//
// JSON: compact, keys in table order, every key written (null when absent). Reading: every key
// but "reviewed" required (the optional ones possibly null; a missing "reviewed" reads as
// absent), unknown keys refused at every level; "formatVersion" an integer from 0 to 255.
// The protection is tagged by "type"; "cloudVersion" and "localBackup" refuse other keys,
// "directOverwrite" ignores them. Reading does not validate.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/protection_receipt.hpp"
#include "orvane/sync-contracts/records.hpp"
#include "orvane/sync-contracts/remote/history.hpp"

namespace orvane::sync_contracts {

// The revisions a resumed pass falls back to when the candidate was not accepted.
struct SnapshotSyncRecoveryBasis {
  SnapshotGitRevision local_revision;
  SnapshotGitRevision accepted_revision;

  friend bool operator==(const SnapshotSyncRecoveryBasis&, const SnapshotSyncRecoveryBasis&) = default;
};

// The protection of local data carried out before a reviewed operation overwrote anything.
struct SnapshotPendingProtection {
  struct CloudVersion {
    SnapshotGitRevision protected_revision;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt backup;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };
  std::variant<CloudVersion, LocalBackup, DirectOverwrite> value;

  // The receipt reported to the user; a cloud version takes the given acceptance.
  SnapshotImportProtectionReceipt receipt(const SnapshotAcceptance& accepted) const;
  // What to journal once a protection was carried out (a cloud version drops its acceptance).
  static SnapshotPendingProtection completed(const SnapshotImportProtectionReceipt& receipt);

  friend bool operator==(const SnapshotPendingProtection&, const SnapshotPendingProtection&) = default;
};

// What the user confirmed in a review.
struct SnapshotReviewedSyncIntent {
  SnapshotSourceMappings mappings;
  SnapshotPendingProtection protection;
  // The retained version being restored; absent for a restore of the current cloud snapshot.
  std::optional<SnapshotHistoryLookup> selected;

  friend bool operator==(const SnapshotReviewedSyncIntent&, const SnapshotReviewedSyncIntent&) = default;
};

inline constexpr std::uint8_t publication_journal_version = 1;
inline constexpr std::uint8_t reviewed_journal_version = 2;

struct SnapshotPendingSync {
  // 1: an ordinary publication; 2: a reviewed operation.
  std::uint8_t format_version = publication_journal_version;
  SnapshotSyncBinding binding;
  // 32 lowercase hex digits.
  std::string device_id;
  std::optional<SnapshotSyncBaseline> previous;
  SnapshotGitRevision local_revision;
  SnapshotGitRevision candidate;
  // Absent when the cloud repository held no snapshot.
  std::optional<SnapshotGitRevision> expected_remote;
  std::optional<SnapshotSyncRecoveryBasis> fallback;
  // Present exactly in version 2 journals.
  std::optional<SnapshotReviewedSyncIntent> reviewed;

  // In order: the binding (its error unchanged); version 2 with an intent or version 1
  // without; the device id; a previous baseline validates and precedes the binding. Neither
  // `fallback`, `expected_remote` nor the intent's contents are checked.
  std::expected<void, SnapshotBaselineError> validate() const;

  friend bool operator==(const SnapshotPendingSync&, const SnapshotPendingSync&) = default;
};

nlohmann::ordered_json to_json(const SnapshotSyncRecoveryBasis& basis);
nlohmann::ordered_json to_json(const SnapshotPendingProtection& protection);
nlohmann::ordered_json to_json(const SnapshotReviewedSyncIntent& intent);
nlohmann::ordered_json to_json(const SnapshotPendingSync& journal);

std::expected<SnapshotSyncRecoveryBasis, base::Error> snapshot_sync_recovery_basis_from_json(
    const nlohmann::json& value);
std::expected<SnapshotPendingProtection, base::Error> snapshot_pending_protection_from_json(
    const nlohmann::json& value);
std::expected<SnapshotReviewedSyncIntent, base::Error> snapshot_reviewed_sync_intent_from_json(
    const nlohmann::json& value);
std::expected<SnapshotPendingSync, base::Error> snapshot_pending_sync_from_json(const nlohmann::json& value);

// The stored text: compact JSON ("invalid_json" for a path that is not UTF-8), read back
// strictly.
std::expected<std::string, base::Error> write_pending_sync(const SnapshotPendingSync& journal);
std::expected<SnapshotPendingSync, base::Error> read_pending_sync(std::string_view text);

}  // namespace orvane::sync_contracts
