#include "orvane/sync-contracts/port.hpp"

#include "orvane/base/utf8.hpp"

namespace orvane::sync_contracts {

namespace {

constexpr std::array<std::string_view, 6> capture_error_codes = {
    "busy", "state_incomplete", "state_failed", "snapshot_content_unavailable", "snapshot_content_not_saved",
    "snapshot_source_configuration_unavailable"};

constexpr std::array<std::string_view, 11> apply_error_codes = {
    "agent_original_restore_required",
    "",  // the wrapped baseline code
    "agent_extension_inactive",
    "snapshot_import_device_conflict",
    "snapshot_import_source_operations_unavailable",
    "snapshot_import_stale",
    "snapshot_import_source_mapping_conflict",
    "state_failed",
    "state_incomplete",
    "",  // the wrapped capture code
    "snapshot_invalid",
};

constexpr std::array<std::string_view, 5> directory_error_codes = {
    "snapshot_export_destination_managed", "snapshot_export_destination_exists", "snapshot_backup_storage_unavailable",
    "snapshot_backup_invalid", "snapshot_backup_invalid"};

}  // namespace

SnapshotCaptureError SnapshotCaptureError::source_configuration_unavailable(
    source_contracts::SourceProviderError details) {
  SnapshotCaptureError error(Kind::SourceConfigurationUnavailable);
  error.details_ = std::move(details);
  return error;
}

std::string_view SnapshotCaptureError::code() const { return capture_error_codes[static_cast<std::size_t>(kind_)]; }

SnapshotApplyError SnapshotApplyError::snapshot_invalid(std::string detail) {
  SnapshotApplyError error(Kind::SnapshotInvalid);
  error.detail_ = std::move(detail);
  return error;
}

SnapshotApplyError SnapshotApplyError::snapshot_invalid(const snapshot_format::SnapshotError& error) {
  return snapshot_invalid(std::string(error.code()));
}

std::string_view SnapshotApplyError::code() const {
  if (kind_ == Kind::Baseline) return baseline_->code();
  if (kind_ == Kind::Capture) return capture_->code();
  return apply_error_codes[static_cast<std::size_t>(kind_)];
}

SnapshotDirectoryError SnapshotDirectoryError::backup_invalid(std::string detail) {
  SnapshotDirectoryError error(Kind::BackupInvalid);
  error.detail_ = std::move(detail);
  return error;
}

std::string_view SnapshotDirectoryError::code() const {
  return directory_error_codes[static_cast<std::size_t>(kind_)];
}

bool SnapshotCommitDescription::is_valid() const {
  return !base::is_blank(message) && message.size() <= max_commit_message_bytes &&
         message.find('\0') == std::string::npos && time_seconds >= 0;
}

}  // namespace orvane::sync_contracts
