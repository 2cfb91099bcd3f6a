#include "git_blob_id.hpp"

namespace orvane::host_services::snapshot_git {

std::optional<ObjectDigest> object_digest(Sha1State& context, std::string_view kind,
                                          std::span<const std::uint8_t> body) {
  const std::string header = std::string(kind) + " " + std::to_string(body.size());
  ObjectDigest digest{};
  sha1_init(&context);
  // The header's own terminating NUL is part of what git hashes.
  sha1_update(&context, header.size() + 1, reinterpret_cast<const std::uint8_t*>(header.c_str()));
  if (!body.empty()) sha1_update(&context, body.size(), body.data());
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace orvane::host_services::snapshot_git
