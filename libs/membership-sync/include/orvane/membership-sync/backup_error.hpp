#pragma once
// The errors of the local half of sync: `SnapshotBackupError` (backup export and import, import
// planning, protection) and `SnapshotSyncApplyError` (applying synchronised state). Both display
// as a stable code; a wrapping member shows the wrapped code unchanged. Plain values.

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/port_errors.hpp"
#include "orvane/sync-contracts/protection_receipt.hpp"

namespace orvane::membership_sync {

using sync_contracts::SnapshotApplyError;
using sync_contracts::SnapshotCaptureError;
using sync_contracts::SnapshotDirectoryError;
using sync_contracts::SnapshotImportProtectionReceipt;

inline constexpr std::string_view backup_folder_invalid_code = "snapshot_backup_folder_invalid";
inline constexpr std::string_view confirmation_required_code = "confirmation_required";
inline constexpr std::string_view source_mapping_invalid_code = "snapshot_source_mapping_invalid";

class SnapshotBackupError {
public:
  enum class Kind : std::uint8_t {
    FolderInvalid,
    ConfirmationRequired,
    Capture,
    BackupFolder,
    SourceMappingInvalid,
    Apply,
    ProtectedApply,
  };

  SnapshotBackupError(Kind kind);  // NOLINT: implicit on purpose
  SnapshotBackupError(SnapshotCaptureError error);  // NOLINT
  SnapshotBackupError(SnapshotDirectoryError error);  // NOLINT
  SnapshotBackupError(SnapshotApplyError error);  // NOLINT
  // A format error of the backup's content: the directory store's snapshot-invalid case.
  SnapshotBackupError(snapshot_format::SnapshotError error);  // NOLINT
  static SnapshotBackupError protected_apply(SnapshotImportProtectionReceipt protection, SnapshotApplyError error);

  Kind kind() const;
  std::string_view code() const;
  std::string_view message() const { return code(); }

  const SnapshotCaptureError* capture_error() const { return std::get_if<SnapshotCaptureError>(&value_); }
  const SnapshotDirectoryError* directory_error() const { return std::get_if<SnapshotDirectoryError>(&value_); }
  // The apply failure of the apply and protected-apply kinds; null otherwise.
  const SnapshotApplyError* apply_error() const;
  // The protection taken before a protected-apply failure; null otherwise.
  const SnapshotImportProtectionReceipt* protection() const;

  friend bool operator==(const SnapshotBackupError& a, const SnapshotBackupError& b);

private:
  // The apply failed after the protection was taken: where the protected copy is, and why.
  struct ProtectedApplyFailure;

  std::variant<Kind, SnapshotCaptureError, SnapshotDirectoryError, SnapshotApplyError,
               std::shared_ptr<const ProtectedApplyFailure>>
      value_;
};

class SnapshotSyncApplyError {
public:
  enum class Kind : std::uint8_t { Account, Backup, Apply, Baseline };

  SnapshotSyncApplyError(account_contracts::AccountError error);  // NOLINT
  SnapshotSyncApplyError(SnapshotBackupError error);  // NOLINT
  // The library's capture failing on the sync's way, as the backup kind.
  SnapshotSyncApplyError(SnapshotCaptureError error);  // NOLINT
  SnapshotSyncApplyError(SnapshotApplyError error);  // NOLINT
  SnapshotSyncApplyError(SnapshotApplyError::Kind kind);  // NOLINT
  SnapshotSyncApplyError(sync_contracts::SnapshotBaselineError error);  // NOLINT
  SnapshotSyncApplyError(sync_contracts::SnapshotBaselineError::Kind kind);  // NOLINT

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  std::string_view code() const;
  std::string_view message() const { return code(); }

  const account_contracts::AccountError* account_error() const {
    return std::get_if<account_contracts::AccountError>(&value_);
  }
  const SnapshotBackupError* backup_error() const { return std::get_if<SnapshotBackupError>(&value_); }
  const SnapshotApplyError* apply_error() const { return std::get_if<SnapshotApplyError>(&value_); }
  const sync_contracts::SnapshotBaselineError* baseline_error() const {
    return std::get_if<sync_contracts::SnapshotBaselineError>(&value_);
  }

  friend bool operator==(const SnapshotSyncApplyError&, const SnapshotSyncApplyError&) = default;

private:
  std::variant<account_contracts::AccountError, SnapshotBackupError, SnapshotApplyError,
               sync_contracts::SnapshotBaselineError>
      value_;
};

}  // namespace orvane::membership_sync
