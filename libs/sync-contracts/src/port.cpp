/*
 * Builds the errors for capturing, applying and storing a snapshot, maps each kind to its stable
 * code, and checks commit descriptions. The factories pair a kind with the details that belong to
 * it, and `code` later chooses the text from the kind. An apply error can also wrap a baseline or
 * capture error, whose own code is then reported in its place. The code tables are read by
 * position, so they and the enumerations must change together.
 */
#include "orvane/sync-contracts/port.hpp"

#include "orvane/base/utf8.hpp"

namespace orvane::sync_contracts {

namespace {

constexpr std::array<std::string_view, 7> capture_error_codes = {
    "busy", "state_incomplete", "state_failed", "snapshot_content_unavailable", "snapshot_content_not_saved",
    "snapshot_source_configuration_unavailable", "snapshot_invalid"};

// The empty entries hold the places of the two wrapping kinds, which `code` answers before it
// reaches the table. Removing one would shift each code after it: "agent_extension_inactive" sits
// at index 2 just because index 1 is kept.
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

// The last two kinds share one code, so a caller that sees the code alone can't tell them apart.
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

// Builds on the overload without a provider and then adds the id, so the details are set in one
// place.
SnapshotCaptureError SnapshotCaptureError::source_configuration_unavailable(
    std::string provider_id, source_contracts::SourceProviderError details) {
  SnapshotCaptureError error = source_configuration_unavailable(std::move(details));
  error.provider_id_ = std::move(provider_id);
  return error;
}

// A single name is stored as a list of one, which lets `skill_name` serve this kind and the
// multi-name kind alike.
SnapshotCaptureError SnapshotCaptureError::content_unavailable(std::string skill_name) {
  SnapshotCaptureError error(Kind::ContentUnavailable);
  error.skill_names_.push_back(std::move(skill_name));
  return error;
}

SnapshotCaptureError SnapshotCaptureError::content_not_saved(std::string skill_name) {
  return content_not_saved(std::vector<std::string>{std::move(skill_name)});
}

SnapshotCaptureError SnapshotCaptureError::content_not_saved(std::vector<std::string> skill_names) {
  SnapshotCaptureError error(Kind::ContentNotSaved);
  error.skill_names_ = std::move(skill_names);
  return error;
}

// Gives the first name only: for {"a", "b"} it is "a". The static empty string lets the function
// return a reference even when there are no names; otherwise the reference points into this error
// and must not outlive it.
const std::string& SnapshotCaptureError::skill_name() const {
  static const std::string none;
  return skill_names_.empty() ? none : skill_names_.front();
}

// Keeps the whole snapshot error, whereas the apply error's counterpart keeps just its code as
// text.
SnapshotCaptureError SnapshotCaptureError::snapshot_invalid(snapshot_format::SnapshotError snapshot_error) {
  SnapshotCaptureError error(Kind::SnapshotInvalid);
  error.snapshot_error_ = std::move(snapshot_error);
  return error;
}

std::string_view SnapshotCaptureError::code() const { return capture_error_codes[static_cast<std::size_t>(kind_)]; }

SnapshotApplyError SnapshotApplyError::snapshot_invalid(std::string detail) {
  SnapshotApplyError error(Kind::SnapshotInvalid);
  error.detail_ = std::move(detail);
  return error;
}

SnapshotApplyError SnapshotApplyError::device_conflict(std::string detail) {
  SnapshotApplyError error(Kind::DeviceConflict);
  error.detail_ = std::move(detail);
  return error;
}

SnapshotApplyError SnapshotApplyError::state_failed(std::string detail) {
  SnapshotApplyError error(Kind::StateFailed);
  error.detail_ = std::move(detail);
  return error;
}

// The code is copied into an owned string, so the detail does not depend on the lifetime of
// `error`.
SnapshotApplyError SnapshotApplyError::snapshot_invalid(const snapshot_format::SnapshotError& error) {
  return snapshot_invalid(std::string(error.code()));
}

SnapshotApplyError SnapshotApplyError::agent_extension_inactive(std::vector<std::string> agent_ids) {
  SnapshotApplyError error(Kind::AgentExtensionInactive);
  error.agent_ids_ = std::move(agent_ids);
  return error;
}

// The wrapped error is dereferenced without a test, so whatever sets the kind to Baseline or
// Capture must also set the matching member.
std::string_view SnapshotApplyError::code() const {
  if (kind_ == Kind::Baseline) return baseline_->code();
  if (kind_ == Kind::Capture) return capture_->code();
  return apply_error_codes[static_cast<std::size_t>(kind_)];
}

// `entry` is stored apart from the detail; the storage failure below sets a detail only.
SnapshotDirectoryError SnapshotDirectoryError::backup_invalid(std::string detail, std::string entry) {
  SnapshotDirectoryError error(Kind::BackupInvalid);
  error.detail_ = std::move(detail);
  error.entry_ = std::move(entry);
  return error;
}

SnapshotDirectoryError SnapshotDirectoryError::storage_unavailable(std::string detail) {
  SnapshotDirectoryError error(Kind::StorageUnavailable);
  error.detail_ = std::move(detail);
  return error;
}

std::string_view SnapshotDirectoryError::code() const {
  return directory_error_codes[static_cast<std::size_t>(kind_)];
}

// The limit counts bytes, not characters: "é" in UTF-8 uses two. A NUL is refused because a
// `std::string` can carry one, while a reader of C strings would stop there and lose the rest. A
// time of zero is accepted.
bool SnapshotCommitDescription::is_valid() const {
  return !base::is_blank(message) && message.size() <= max_commit_message_bytes &&
         message.find('\0') == std::string::npos && time_seconds >= 0;
}

}  // namespace orvane::sync_contracts
