#pragma once
// The id git gives a file's bytes as a blob in a SHA-1 repository, computed here: lowercase hex
// SHA-1 of "blob <size>\0" followed by the bytes. Lets a commit write only the blobs the
// repository lacks, instead of handing git every file to hash again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane::host_services::snapshot_git {

// Nothing when the digest could not be computed.
std::optional<std::string> blob_id(std::span<const std::uint8_t> bytes);

}  // namespace orvane::host_services::snapshot_git
