#pragma once
// The cloud sync engine's errors: `SnapshotConfirmationError` (reading an upload back from the
// cloud) and `SnapshotSyncError` (everything a sync pass, a recovery or a reviewed publication
// can fail with). Both display as a stable code; the wrapping members show the wrapped code
// unchanged. Plain values; every wrapped error converts implicitly, so `ORVANE_TRY` passes the
// ports' failures on as they are.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/remote.hpp"
#include "orvane/sync-contracts/resolution_error.hpp"
#include "orvane/sync-contracts/transfer.hpp"

namespace orvane::membership_sync {

using snapshot_format::SnapshotError;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotGitError;
using sync_contracts::SnapshotGitTransferError;
using sync_contracts::SnapshotRemoteError;
using sync_contracts::SnapshotResolutionError;

class SnapshotConfirmationError {
public:
  enum class Kind : std::uint8_t {
    Snapshot,
    Remote,
    PublicationPending,
    AcceptedRevisionChanged,
    AcceptanceContentMismatch,
  };

  SnapshotConfirmationError(Kind kind);  // NOLINT: implicit on purpose
  SnapshotConfirmationError(SnapshotError error);  // NOLINT
  SnapshotConfirmationError(SnapshotRemoteError error);  // NOLINT

  Kind kind() const;
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const SnapshotRemoteError* remote_error() const { return std::get_if<SnapshotRemoteError>(&value_); }

  friend bool operator==(const SnapshotConfirmationError&, const SnapshotConfirmationError&) = default;

private:
  std::variant<Kind, SnapshotError, SnapshotRemoteError> value_;
};

class SnapshotSyncError {
public:
  // The fourteen members, in their fixed order.
  enum class Kind : std::uint8_t {
    Baseline,
    Remote,
    Git,
    Transfer,
    Snapshot,
    Confirmation,
    ReviewRequired,
    SavedProtectionUnavailable,
    OperationIdentityChanged,
    BaselineContentMismatch,
    RemoteContentMismatch,
    CloudStateRequired,
    MergeBaseRequired,
    Resolution,
  };

  SnapshotSyncError(Kind kind);  // NOLINT: implicit on purpose
  SnapshotSyncError(SnapshotBaselineError error);  // NOLINT
  SnapshotSyncError(SnapshotBaselineError::Kind kind);  // NOLINT
  SnapshotSyncError(SnapshotRemoteError error);  // NOLINT
  SnapshotSyncError(SnapshotRemoteError::Kind kind);  // NOLINT
  SnapshotSyncError(SnapshotGitError error);  // NOLINT
  SnapshotSyncError(SnapshotGitTransferError error);  // NOLINT
  SnapshotSyncError(SnapshotGitTransferError::Kind kind);  // NOLINT
  SnapshotSyncError(SnapshotError error);  // NOLINT
  SnapshotSyncError(SnapshotConfirmationError error);  // NOLINT
  SnapshotSyncError(SnapshotResolutionError error);  // NOLINT

  Kind kind() const;
  std::string_view code() const;
  std::string_view message() const { return code(); }

  // The wrapped error of the wrapping members; null for the others.
  const SnapshotBaselineError* baseline_error() const { return std::get_if<SnapshotBaselineError>(&value_); }
  const SnapshotRemoteError* remote_error() const { return std::get_if<SnapshotRemoteError>(&value_); }
  const SnapshotGitError* git_error() const { return std::get_if<SnapshotGitError>(&value_); }
  const SnapshotGitTransferError* transfer_error() const { return std::get_if<SnapshotGitTransferError>(&value_); }
  const SnapshotError* snapshot_error() const { return std::get_if<SnapshotError>(&value_); }
  const SnapshotConfirmationError* confirmation_error() const {
    return std::get_if<SnapshotConfirmationError>(&value_);
  }
  const SnapshotResolutionError* resolution_error() const { return std::get_if<SnapshotResolutionError>(&value_); }

  friend bool operator==(const SnapshotSyncError&, const SnapshotSyncError&) = default;

private:
  std::variant<Kind, SnapshotBaselineError, SnapshotRemoteError, SnapshotGitError, SnapshotGitTransferError,
               SnapshotError, SnapshotConfirmationError, SnapshotResolutionError>
      value_;
};

}  // namespace orvane::membership_sync
