#pragma once
// Backup folders: where a backup goes, how local data is protected before an import overwrites
// it, the import request, the preview with its sources and the protected import's receipt
// (the export and protection receipts: protection_receipt.hpp). Plain values.
//
// JSON: keys in table order. Inputs (read only): the folder (both keys required, others
// refused), the protection choice ("localBackup" refuses keys other than "folder";
// "directOverwrite" ignores them), the import request (all four keys required, others refused).
// Outputs (written only): the preview, its sources.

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
#include "orvane/sync-contracts/protection_receipt.hpp"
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

std::expected<SnapshotBackupFolder, base::Error> snapshot_backup_folder_from_json(const nlohmann::json& value);
std::expected<SnapshotBackupProtectionChoice, base::Error> snapshot_backup_protection_choice_from_json(
    const nlohmann::json& value);
std::expected<SnapshotBackupImportRequest, base::Error> snapshot_backup_import_request_from_json(
    const nlohmann::json& value);

}  // namespace orvane::sync_contracts
