#pragma once
// Planning an import: what replacing the local library with a target snapshot changes, how each
// source of the target is set up on this device, and the confirmation token that binds the
// user's consent to exactly that. Every flow that replaces the library plans first; the apply
// plans again and refuses when the token or the local digest moved. Pure functions.

#include <expected>
#include <map>
#include <string>

#include "orvane/membership-sync/backup_error.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/records.hpp"

namespace orvane::membership_sync {

using sync_contracts::SnapshotSourceMappings;

struct PreparedSnapshotImport {
  sync_contracts::SnapshotImportPreview preview;
  // Already validated.
  snapshot_format::model::AccountSnapshot target;
  sync_contracts::PreparedSourceConfigurations sources;

  // The preview, its token and the target's sources with their problem codes.
  std::expected<sync_contracts::SnapshotBackupPreview, SnapshotBackupError> preview_response() const;

  friend bool operator==(const PreparedSnapshotImport&, const PreparedSnapshotImport&) = default;
};

// The snapshot digest of a tree a target was decoded from, and the tree's `named_files_digest`.
struct ReadTreeDigest {
  std::string named;
  std::string snapshot;
};

// The changes from `local` to `target`: preferences, agents, skills, subagents, sources, each
// in key order; the target's size and both digests. "sourceProblems" stays empty. With `read`,
// the target's digest is that tree's when its encoding names the same files, so no stored file
// is read again for it.
std::expected<sync_contracts::SnapshotImportPreview, snapshot_format::SnapshotError> preview_snapshot_import(
    const snapshot_format::model::AccountSnapshot& local, const snapshot_format::model::AccountSnapshot& target,
    const ReadTreeDigest* read = nullptr);

// Lowercase hex SHA-256 of "snapshot-import-confirmation-v1", NUL and the canonical JSON text of
// [preview, sources]. The text is hashed without the size bound of written documents, so a
// large library still gets a token.
std::expected<std::string, snapshot_format::SnapshotError> snapshot_import_confirmation(
    const sync_contracts::SnapshotImportPreview& preview, const sync_contracts::PreparedSourceConfigurations& sources);

// "snapshot_size_overflow".
snapshot_format::SnapshotError too_large();

}  // namespace orvane::membership_sync
