/*
 * Supplies the code texts for remote service errors and git transfer errors, each looked up by the
 * numeric value of its kind.
 */
#include "orvane/sync-contracts/remote.hpp"

#include "orvane/sync-contracts/transfer.hpp"

namespace orvane::sync_contracts {

namespace {

// The blank first entry keeps the later codes aligned with their kinds.
constexpr std::array<std::string_view, 8> remote_error_codes = {
    "",  // the wrapped account code
    "snapshot_remote_response_invalid",
    "snapshot_remote_unavailable",
    "snapshot_remote_busy",
    "snapshot_remote_binding_mismatch",
    "snapshot_remote_generation_changed",
    "snapshot_history_invalid_request",
    "snapshot_history_version_unavailable",
};

// Covers RemoteInvalid (0) to TransferUnavailable (7). Git, value 8, has no entry because its code
// comes from the wrapped error, so `kind_code` must not be called with it.
constexpr std::array<std::string_view, 8> transfer_error_codes = {
    "snapshot_git_remote_invalid",  "snapshot_git_transfer_busy",      "snapshot_git_remote_changed",
    "snapshot_git_remote_generation_changed", "snapshot_git_push_rejected", "snapshot_sync_upload_deferred",
    "snapshot_sync_capacity_exceeded", "snapshot_git_transfer_unavailable",
};

}  // namespace

std::string_view SnapshotRemoteError::kind_code(Kind kind) { return remote_error_codes[static_cast<std::size_t>(kind)]; }

std::string_view SnapshotGitTransferError::kind_code(Kind kind) {
  return transfer_error_codes[static_cast<std::size_t>(kind)];
}

}  // namespace orvane::sync_contracts
