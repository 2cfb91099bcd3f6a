// Codes of the backup and synchronised-apply errors.

#include "orvane/membership-sync/backup_error.hpp"

namespace orvane::membership_sync {

// Copies of the error share one const instance of this pair through the shared_ptr in value_. The
// accessors below hand out pointers into it, so it is never modified after construction.
struct SnapshotBackupError::ProtectedApplyFailure {
  SnapshotImportProtectionReceipt protection;
  SnapshotApplyError error;
};

SnapshotBackupError SnapshotBackupError::protected_apply(SnapshotImportProtectionReceipt protection,
                                                         SnapshotApplyError error) {
  // The kind is only a first value: the next statement replaces it with the pair. The replacement
  // has to happen before the result is returned, because code() reads the apply error out of that
  // pair.
  SnapshotBackupError result(Kind::ProtectedApply);
  result.value_ = std::make_shared<const ProtectedApplyFailure>(
      ProtectedApplyFailure{std::move(protection), std::move(error)});
  return result;
}

// A plain error stores its Kind directly, while a detailed one is recognised by the alternative
// that value_ holds. An error from protected_apply matches none of the four tests and so reaches
// the last return.
SnapshotBackupError::Kind SnapshotBackupError::kind() const {
  if (const auto* kind = std::get_if<Kind>(&value_)) return *kind;
  if (std::holds_alternative<SnapshotCaptureError>(value_)) return Kind::Capture;
  if (std::holds_alternative<SnapshotDirectoryError>(value_)) return Kind::BackupFolder;
  if (std::holds_alternative<SnapshotApplyError>(value_)) return Kind::Apply;
  return Kind::ProtectedApply;
}

std::string_view SnapshotBackupError::code() const {
  switch (kind()) {
    case Kind::FolderInvalid: return backup_folder_invalid_code;
    case Kind::ConfirmationRequired: return confirmation_required_code;
    case Kind::SourceMappingInvalid: return source_mapping_invalid_code;
    case Kind::Capture: return capture_error()->code();
    case Kind::BackupFolder: return directory_error()->code();
    // Both kinds forward the code of the same apply error, so the code does not show whether
    // protection had been taken. Callers tell the two apart by kind() or protection().
    case Kind::Apply:
    case Kind::ProtectedApply: return apply_error()->code();
  }
  return {};
}

// The pointer is borrowed from this error and is null when no apply failure is involved. It finds
// the failure whether it was stored directly or together with a receipt.
const SnapshotApplyError* SnapshotBackupError::apply_error() const {
  if (const auto* error = std::get_if<SnapshotApplyError>(&value_)) return error;
  if (const auto* failure = std::get_if<std::shared_ptr<const ProtectedApplyFailure>>(&value_))
    return &(*failure)->error;
  return nullptr;
}

// Non-null only when the apply failed after the local state had been protected; the receipt then
// says what was kept.
const SnapshotImportProtectionReceipt* SnapshotBackupError::protection() const {
  if (const auto* failure = std::get_if<std::shared_ptr<const ProtectedApplyFailure>>(&value_))
    return &(*failure)->protection;
  return nullptr;
}

bool operator==(const SnapshotBackupError& a, const SnapshotBackupError& b) {
  if (a.kind() != b.kind()) return false;
  // The variant's own comparison would compare the shared pointers by address. Two protected
  // failures built separately from equal parts would then differ, so the receipts and errors are
  // compared by value.
  if (a.kind() == SnapshotBackupError::Kind::ProtectedApply)
    return *a.protection() == *b.protection() && *a.apply_error() == *b.apply_error();
  return a.value_ == b.value_;
}

std::string_view SnapshotSyncApplyError::code() const {
  return std::visit([](const auto& error) { return error.code(); }, value_);
}

// The converting constructors, here so that the includers of the header do not each build the variant.
SnapshotBackupError::SnapshotBackupError(Kind kind) : value_(kind) {}
SnapshotBackupError::SnapshotBackupError(SnapshotCaptureError error) : value_(std::move(error)) {}
SnapshotBackupError::SnapshotBackupError(SnapshotDirectoryError error) : value_(std::move(error)) {}
SnapshotBackupError::SnapshotBackupError(SnapshotApplyError error) : value_(std::move(error)) {}
// A snapshot format error is stored as a directory error, so kind() reports BackupFolder for it.
SnapshotBackupError::SnapshotBackupError(snapshot_format::SnapshotError error)
    : value_(SnapshotDirectoryError(std::move(error))) {}
SnapshotSyncApplyError::SnapshotSyncApplyError(account_contracts::AccountError error) : value_(std::move(error)) {}
SnapshotSyncApplyError::SnapshotSyncApplyError(SnapshotBackupError error) : value_(std::move(error)) {}
// A capture error is nested inside a backup error, so code() reaches it in two steps: the visit
// calls SnapshotBackupError::code(), which forwards to the capture error. An apply error is stored
// directly instead.
SnapshotSyncApplyError::SnapshotSyncApplyError(SnapshotCaptureError error)
    : value_(SnapshotBackupError(std::move(error))) {}
SnapshotSyncApplyError::SnapshotSyncApplyError(SnapshotApplyError error) : value_(std::move(error)) {}
SnapshotSyncApplyError::SnapshotSyncApplyError(SnapshotApplyError::Kind kind) : value_(SnapshotApplyError(kind)) {}
SnapshotSyncApplyError::SnapshotSyncApplyError(sync_contracts::SnapshotBaselineError error) : value_(error) {}
SnapshotSyncApplyError::SnapshotSyncApplyError(sync_contracts::SnapshotBaselineError::Kind kind)
    : value_(sync_contracts::SnapshotBaselineError(kind)) {}

}  // namespace orvane::membership_sync
