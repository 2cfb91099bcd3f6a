#pragma once
// The three error types of the sync and backup interfaces (port.hpp), apart from the interfaces:
// the errors that wrap them need these and none of the records the interfaces pass.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sync-contracts/baseline.hpp"

namespace orvane::sync_contracts {

// Failures of reading the library as a snapshot. Displays as its code. The content cases name
// the library skill at fault, the source configuration case the provider id with the
// provider's failure, and "snapshot_invalid" carries the format error.
class SnapshotCaptureError {
public:
  enum class Kind : std::uint8_t {
    Busy,
    StateIncomplete,
    StateFailed,
    ContentUnavailable,
    ContentNotSaved,
    SourceConfigurationUnavailable,
    SnapshotInvalid,
  };

  SnapshotCaptureError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  // The portable configuration of a source cannot be exported; keeps the provider's failure.
  static SnapshotCaptureError source_configuration_unavailable(source_contracts::SourceProviderError details);
  static SnapshotCaptureError source_configuration_unavailable(std::string provider_id,
                                                               source_contracts::SourceProviderError details);
  static SnapshotCaptureError content_unavailable(std::string skill_name);
  static SnapshotCaptureError content_not_saved(std::string skill_name);
  // Every skill whose content is not saved, in the library's order.
  static SnapshotCaptureError content_not_saved(std::vector<std::string> skill_names);
  static SnapshotCaptureError snapshot_invalid(snapshot_format::SnapshotError error);

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const std::optional<source_contracts::SourceProviderError>& details() const { return details_; }
  // The (first) skill of the content cases; empty otherwise.
  const std::string& skill_name() const;
  // Every skill of the content cases, at least one; empty otherwise.
  const std::vector<std::string>& skill_names() const { return skill_names_; }
  // The provider of the source configuration case; empty otherwise.
  const std::string& provider_id() const { return provider_id_; }
  const std::optional<snapshot_format::SnapshotError>& snapshot_error() const { return snapshot_error_; }

  friend bool operator==(const SnapshotCaptureError&, const SnapshotCaptureError&) = default;

private:
  Kind kind_;
  std::optional<source_contracts::SourceProviderError> details_;
  std::vector<std::string> skill_names_;
  std::string provider_id_;
  std::optional<snapshot_format::SnapshotError> snapshot_error_;
};

// Failures of applying a snapshot. Displays as its code; the baseline and capture cases show
// the wrapped code unchanged. "snapshot_invalid" carries a detail: a format code, or
// "incomplete_source_resolution" / "invalid_source_resolution" for prepared sources that do not
// match the snapshot. A synchronised apply whose tree digests or decodes to something other
// than the plan says is the baseline case `snapshot_baseline_invalid`; a tree that cannot be
// digested or decoded at all is "snapshot_invalid". A "state_failed" made from a storage failure
// with another code names that code as its cause.
class SnapshotApplyError : public base::Caused {
public:
  enum class Kind : std::uint8_t {
    AgentOriginalRestoreRequired,
    Baseline,
    AgentExtensionInactive,
    DeviceConflict,
    SourceOperationsUnavailable,
    Stale,
    SourceMappingConflict,
    StateFailed,
    StateIncomplete,
    Capture,
    SnapshotInvalid,
  };

  SnapshotApplyError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  SnapshotApplyError(SnapshotBaselineError error) : kind_(Kind::Baseline), baseline_(error) {}  // NOLINT
  SnapshotApplyError(SnapshotCaptureError error) : kind_(Kind::Capture), capture_(std::move(error)) {}  // NOLINT
  static SnapshotApplyError snapshot_invalid(std::string detail);
  static SnapshotApplyError snapshot_invalid(const snapshot_format::SnapshotError& error);
  // "state_failed" that says what failed, such as the system's "No space left on device".
  static SnapshotApplyError state_failed(std::string detail);
  // "snapshot_import_device_conflict" naming the agent and the entry path at fault.
  static SnapshotApplyError device_conflict(std::string detail);
  // The agents whose inactive extensions block the change, in byte order.
  static SnapshotApplyError agent_extension_inactive(std::vector<std::string> agent_ids);

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const std::optional<SnapshotBaselineError>& baseline_error() const { return baseline_; }
  const std::optional<SnapshotCaptureError>& capture_error() const { return capture_; }
  // The detail of "snapshot_invalid" and of a "state_failed" or a device conflict that has one;
  // empty otherwise.
  const std::string& detail() const { return detail_; }
  // The blocking agents of "agent_extension_inactive"; empty otherwise.
  const std::vector<std::string>& agent_ids() const { return agent_ids_; }

  friend bool operator==(const SnapshotApplyError&, const SnapshotApplyError&) = default;

private:
  Kind kind_;
  std::optional<SnapshotBaselineError> baseline_;
  std::optional<SnapshotCaptureError> capture_;
  std::string detail_;
  std::vector<std::string> agent_ids_;
};

inline constexpr std::string_view incomplete_source_resolution = "incomplete_source_resolution";
inline constexpr std::string_view invalid_source_resolution = "invalid_source_resolution";

// Failures of backup folders. Displays as its code; both invalid cases are
// "snapshot_backup_invalid", one with a detail text, the other with the snapshot's error.
class SnapshotDirectoryError {
public:
  enum class Kind : std::uint8_t {
    DestinationManaged,
    DestinationExists,
    StorageUnavailable,
    BackupInvalid,
    BackupSnapshotInvalid,
  };

  SnapshotDirectoryError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  // `entry`: the backup's file or folder that the check refused, relative to the backup folder
  // ("snapshot/library/..."), or empty when the refusal is of the folder as a whole.
  static SnapshotDirectoryError backup_invalid(std::string detail, std::string entry = {});
  // Storage that refused a read or write, with the system's reason and the place in `detail`.
  static SnapshotDirectoryError storage_unavailable(std::string detail);
  SnapshotDirectoryError(snapshot_format::SnapshotError error)  // NOLINT: implicit on purpose
      : kind_(Kind::BackupSnapshotInvalid), snapshot_(std::move(error)) {}

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const std::string& detail() const { return detail_; }
  const std::string& entry() const { return entry_; }
  const std::optional<snapshot_format::SnapshotError>& snapshot_error() const { return snapshot_; }

  friend bool operator==(const SnapshotDirectoryError&, const SnapshotDirectoryError&) = default;

private:
  Kind kind_;
  std::string detail_;
  std::string entry_;
  std::optional<snapshot_format::SnapshotError> snapshot_;
};

}  // namespace orvane::sync_contracts
