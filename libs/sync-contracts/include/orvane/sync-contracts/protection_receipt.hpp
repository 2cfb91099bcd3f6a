#pragma once
// The receipts of a backup export and of the protection taken before an import overwrote local
// state, apart from the rest of the backup records: most errors of sync carry the protection
// receipt and need nothing else of a backup. Plain values.
//
// JSON: the protection receipt is written only; the export receipt is both written and read
// (every key required, others refused).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

struct SnapshotExportReceipt {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // The written tree's digest as the directory store computes it, lowercase hex.
  std::string tree_sha256;

  friend bool operator==(const SnapshotExportReceipt&, const SnapshotExportReceipt&) = default;
};

// The protection actually taken before local state was overwritten.
struct SnapshotImportProtectionReceipt {
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt backup;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct CloudVersion {
    SnapshotGitRevision protected_revision;
    SnapshotAcceptance accepted;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };
  std::variant<LocalBackup, CloudVersion, DirectOverwrite> value;

  friend bool operator==(const SnapshotImportProtectionReceipt&, const SnapshotImportProtectionReceipt&) = default;
};

nlohmann::ordered_json to_json(const SnapshotExportReceipt& receipt);
nlohmann::ordered_json to_json(const SnapshotImportProtectionReceipt& receipt);

std::expected<SnapshotExportReceipt, base::Error> snapshot_export_receipt_from_json(const nlohmann::json& value);

}  // namespace orvane::sync_contracts
