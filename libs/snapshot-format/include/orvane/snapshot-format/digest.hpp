#pragma once
// Digests of snapshot file trees, 64 lowercase hex digits each.
//  - `snapshot_digest` names a tree's exact content: SHA-256 over "account-snapshot-v1", NUL,
//    then per file in path order: the path's length (8 bytes, big-endian), the path, the
//    executable flag (one byte, 0 or 1), the content's length (8 bytes, big-endian), the content.
//  - `snapshot_projection_digest` names what a tree means: the snapshot digest of the canonical
//    re-encoding of the snapshot it decodes to, so trees that mean the same snapshot share it.
// Pure functions; any thread.

#include <expected>
#include <string>
#include <system_error>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format {

// A stored file is read as it is hashed; one that cannot be read as its reader saw it gives the
// empty text, which names no tree.
std::string snapshot_digest(const SnapshotFileTree& tree);

// Why a checked digest stopped, and at which file of the tree.
struct DigestFailure {
  std::error_code error;
  std::string path;
};

// The same, each stored file's bytes checked against its digest as they are hashed, so that a
// tree whose digests were only claimed (a backup's manifest) is verified in the one read that
// digests it: a file not in the state its reader saw fails with "changed" (EAGAIN), one whose
// bytes have another digest with EBADMSG, one that cannot be read with its own error.
std::expected<std::string, DigestFailure> checked_snapshot_digest(const SnapshotFileTree& tree);

// Names a tree by each file's path, flag, size and content digest, in path order, reading no
// stored file: trees with the same one hold the same files, so they have the same snapshot digest.
std::string named_files_digest(const SnapshotFileTree& tree);

// Fails with whatever decoding, validation or encoding reports for the tree. The caller's tree
// is not touched.
std::expected<std::string, SnapshotError> snapshot_projection_digest(const SnapshotFileTree& tree);

}  // namespace orvane::snapshot_format
