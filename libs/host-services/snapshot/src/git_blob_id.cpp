#include "git_blob_id.hpp"

#include <memory>

#include "orvane/base/sha256.hpp"

namespace orvane::host_services::snapshot_git {

std::optional<ObjectDigest> object_digest(EVP_MD_CTX& context, std::string_view kind,
                                          std::span<const std::uint8_t> body) {
  const std::string header = std::string(kind) + " " + std::to_string(body.size());
  ObjectDigest digest{};
  unsigned int length = 0;
  // The header's own terminating NUL is part of what git hashes.
  if (EVP_DigestInit_ex(&context, EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(&context, header.c_str(), header.size() + 1) != 1 ||
      EVP_DigestUpdate(&context, body.data(), body.size()) != 1 ||
      EVP_DigestFinal_ex(&context, digest.data(), &length) != 1 || length != digest.size())
    return std::nullopt;
  return digest;
}

std::optional<std::string> blob_id(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) return std::nullopt;
  auto digest = object_digest(*context, "blob", bytes);
  if (!digest) return std::nullopt;
  return base::to_hex(*digest);
}

}  // namespace orvane::host_services::snapshot_git
