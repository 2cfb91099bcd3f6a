#pragma once
// The id git gives an object in a SHA-1 repository, computed here: SHA-1 of "<kind> <size>\0"
// followed by the body. Lets a commit write only the blobs the repository lacks, instead of
// handing git every file to hash again, and a library's tree id be known without git.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::host_services::snapshot_git {

using ObjectDigest = std::array<std::uint8_t, 20>;

// With a digest context the caller keeps for many objects; nothing when the digest failed.
std::optional<ObjectDigest> object_digest(EVP_MD_CTX& context, std::string_view kind,
                                          std::span<const std::uint8_t> body);

}  // namespace orvane::host_services::snapshot_git
