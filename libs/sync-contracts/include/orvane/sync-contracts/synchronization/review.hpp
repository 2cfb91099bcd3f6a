#pragma once
// Reviews: before a cloud restore, a conflict resolution or a history restore overwrites local
// data, the user confirms a preview. This module holds how local data is protected first
// (`SnapshotSyncProtectionChoice`), the request that applies a review, and the facts a review
// rests on (`SnapshotSyncReviewIdentity`) with the three confirmation tokens over them.
//
// JSON (inputs): the choice is tagged by "type" ("cloudVersion" and "directOverwrite" ignore
// other keys; "localBackup" requires "folder" and refuses anything else); the request requires
// "confirmation", "mappings" and "protection" and refuses other keys.
//
// Tokens are 64 lowercase hex digits: SHA-256 of a versioned tag with its NUL byte, then a
// compact JSON body. The apply recomputes them from a fresh observation and compares exactly.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/records.hpp"
#include "orvane/sync-contracts/remote/history.hpp"
#include "orvane/sync-contracts/resolution.hpp"

namespace orvane::sync_contracts {

struct SnapshotSyncProtectionChoice {
  // Keep the current local state as a retained cloud version first.
  struct CloudVersion {
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  // Export the current local state to a new backup folder first.
  struct LocalBackup {
    SnapshotBackupFolder folder;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };
  std::variant<CloudVersion, LocalBackup, DirectOverwrite> value;

  friend bool operator==(const SnapshotSyncProtectionChoice&, const SnapshotSyncProtectionChoice&) = default;
};

// Applies a reviewed cloud restore, or a history restore.
struct SnapshotSyncReviewRequest {
  // The review token, or for a history restore the history token.
  std::string confirmation;
  SnapshotSourceMappings mappings;
  SnapshotSyncProtectionChoice protection;

  friend bool operator==(const SnapshotSyncReviewRequest&, const SnapshotSyncReviewRequest&) = default;
};

inline constexpr std::string_view review_token_tag = "snapshot-sync-review-v1";
inline constexpr std::string_view resolution_token_tag = "snapshot-sync-resolution-v1";
inline constexpr std::string_view history_token_tag = "snapshot-history-restore-v1";

struct SnapshotSyncReviewIdentity {
  SnapshotSourceMappings source_mappings;
  // 32 lowercase hex digits.
  std::string device_id;
  // The local sync repository's commit of the captured local snapshot.
  SnapshotGitRevision local_revision;
  std::optional<SnapshotSyncBaseline> previous;
  // The cloud state under review.
  SnapshotSyncBaseline remote;
  // The import confirmation token of the import preview shown with the review.
  std::string import_confirmation;

  // The review token. Checks, in order: `remote` validates; the device id (32 digits) and the
  // import confirmation (64); a previous baseline validates and precedes `remote`'s binding.
  // Every failure, a path that is not UTF-8 included, is `snapshot_baseline_invalid`.
  std::expected<std::string, SnapshotBaselineError> confirmation() const;
  // Over [review token, digest, resolutions]; a digest that is not 64 lowercase hex digits
  // fails before anything else.
  std::expected<std::string, SnapshotBaselineError> resolution_confirmation(
      std::string_view snapshot_digest, const std::vector<SnapshotConflictResolution>& resolutions) const;
  // Over [review token, revision, digest, accepted time] of a retained version; the lookup
  // must validate for `remote`'s account and carry `remote`'s generation. The "current" flag,
  // the account id and the generation are not part of the body.
  std::expected<std::string, SnapshotBaselineError> history_confirmation(const SnapshotHistoryLookup& lookup) const;

  friend bool operator==(const SnapshotSyncReviewIdentity&, const SnapshotSyncReviewIdentity&) = default;
};

std::expected<SnapshotSyncProtectionChoice, base::Error> snapshot_sync_protection_choice_from_json(
    const nlohmann::json& value);
std::expected<SnapshotSyncReviewRequest, base::Error> snapshot_sync_review_request_from_json(
    const nlohmann::json& value);

// The review token's body: {"sourceMappings","deviceId","localRevision","previous","remote",
// "importConfirmation"}. Written whatever the facts; `confirmation` checks them.
nlohmann::ordered_json to_json(const SnapshotSyncReviewIdentity& identity);

}  // namespace orvane::sync_contracts
