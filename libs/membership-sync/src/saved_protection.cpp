// The check of a protection recorded before an interrupted reviewed apply.

#include <variant>

#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::membership_sync {

// Checks that a protection kept as a local backup can still be read and still has the expected
// digest, before a resumed apply goes on.
std::expected<void, SnapshotSyncError> MembershipSyncFeature::verify_saved_protection(
    const sync_contracts::SnapshotPendingProtection& protection, std::string_view expected_digest) const {
  const auto* local = std::get_if<sync_contracts::SnapshotPendingProtection::LocalBackup>(&protection.value);
  // Other forms of protection pass without a read.
  if (local == nullptr) return {};
  auto read = ports_.directory->read_digested_export(local->destination);
  // An unreadable backup and a changed one give the same error; the read is tested first because
  // the digest exists only on success.
  if (!read || read->digest != expected_digest)
    return std::unexpected(SnapshotSyncError::Kind::SavedProtectionUnavailable);
  return {};
}

}  // namespace orvane::membership_sync
