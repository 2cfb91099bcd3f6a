#pragma once
// Backup folders: where a backup goes, how local data is protected before an import overwrites
// it, the import request, the preview with its sources and the receipts. Plain values.
//
// JSON: keys in table order. Inputs (read only): the folder (both keys required, others
// refused), the protection choice ("localBackup" refuses keys other than "folder";
// "directOverwrite" ignores them), the import request (all four keys required, others refused).
// Outputs (written only): the preview, its sources, the protection receipt. The export receipt
// is both written and read (every key required, others refused).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/records.hpp"

namespace orvane::sync_contracts {

struct SnapshotBackupFolder {
  // The existing folder in which the backup folder is made.
  std::filesystem::path parent;
  std::string name;

  friend bool operator==(const SnapshotBackupFolder&, const SnapshotBackupFolder&) = default;
};

struct SnapshotBackupProtectionChoice {
  struct LocalBackup {
    SnapshotBackupFolder folder;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };
  std::variant<LocalBackup, DirectOverwrite> value;

  friend bool operator==(const SnapshotBackupProtectionChoice&, const SnapshotBackupProtectionChoice&) = default;
};

struct SnapshotBackupImportRequest {
  std::filesystem::path source;
  SnapshotSourceMappings mappings;
  std::string confirmation;
  SnapshotBackupProtectionChoice protection;

  friend bool operator==(const SnapshotBackupImportRequest&, const SnapshotBackupImportRequest&) = default;
};

struct SnapshotBackupSource {
  std::string source_key;
  std::string name;
  source_contracts::PortableLocator locator;
  // Written as null when absent.
  std::optional<std::string> problem_code;

  friend bool operator==(const SnapshotBackupSource&, const SnapshotBackupSource&) = default;
};

struct SnapshotBackupPreview {
  // Written inline: its six keys come first, at the top level.
  SnapshotImportPreview preview;
  std::string confirmation;
  std::vector<SnapshotBackupSource> sources;

  friend bool operator==(const SnapshotBackupPreview&, const SnapshotBackupPreview&) = default;
};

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

// An import with the protection that preceded it. In memory only; the desktop's review receipt
// returns its parts under "imported", "sourceProblems" and "protection".
struct ProtectedSnapshotImportReceipt {
  SnapshotImportReceipt imported;
  std::vector<SourceRestoreProblem> source_problems;
  SnapshotImportProtectionReceipt protection;

  friend bool operator==(const ProtectedSnapshotImportReceipt&, const ProtectedSnapshotImportReceipt&) = default;
};

nlohmann::ordered_json to_json(const SnapshotBackupFolder& folder);
nlohmann::ordered_json to_json(const SnapshotBackupSource& source);
nlohmann::ordered_json to_json(const SnapshotBackupPreview& preview);
nlohmann::ordered_json to_json(const SnapshotExportReceipt& receipt);
nlohmann::ordered_json to_json(const SnapshotImportProtectionReceipt& receipt);

std::expected<SnapshotBackupFolder, base::Error> snapshot_backup_folder_from_json(const nlohmann::json& value);
std::expected<SnapshotBackupProtectionChoice, base::Error> snapshot_backup_protection_choice_from_json(
    const nlohmann::json& value);
std::expected<SnapshotBackupImportRequest, base::Error> snapshot_backup_import_request_from_json(
    const nlohmann::json& value);
std::expected<SnapshotExportReceipt, base::Error> snapshot_export_receipt_from_json(const nlohmann::json& value);

}  // namespace orvane::sync_contracts
