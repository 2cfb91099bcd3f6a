#pragma once
// The id git gives an object in a SHA-1 repository, computed here: SHA-1 of "<kind> <size>\0"
// followed by the body. Lets a commit write only the blobs the repository lacks, instead of
// handing git every file to hash again, and a library's tree id be known without git.

#include <nettle/sha1.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/snapshot-format/model.hpp"

namespace orvane::host_services::snapshot_git {

using ObjectDigest = std::array<std::uint8_t, 20>;
// A SHA-1 state (Nettle's) that the caller keeps for many objects.
using Sha1State = sha1_ctx;

// With a state the caller keeps for many objects; nothing when the digest failed.
std::optional<ObjectDigest> object_digest(Sha1State& context, std::string_view kind,
                                          std::span<const std::uint8_t> body);

// The blob id of a snapshot file, held or stored. A stored file is read in chunks once per
// process: its id is kept by its SHA-256 and size, which name the same bytes wherever they are.
// Nothing when a stored file cannot be read or no longer holds what its reader saw.
std::optional<ObjectDigest> file_digest(Sha1State& context, const snapshot_format::SnapshotFile& file);

}  // namespace orvane::host_services::snapshot_git
