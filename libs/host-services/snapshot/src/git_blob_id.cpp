#include "git_blob_id.hpp"

namespace orvane::host_services::snapshot_git {
namespace {

// Looked up once: a method named by `EVP_sha1()` is looked up again on every start, which costs
// more than hashing a small file.
const EVP_MD* sha1() {
  static const EVP_MD* const fetched = [] {
    const EVP_MD* found = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return found != nullptr ? found : EVP_sha1();
  }();
  return fetched;
}

}  // namespace

std::optional<ObjectDigest> object_digest(EVP_MD_CTX& context, std::string_view kind,
                                          std::span<const std::uint8_t> body) {
  const std::string header = std::string(kind) + " " + std::to_string(body.size());
  ObjectDigest digest{};
  unsigned int length = 0;
  // The header's own terminating NUL is part of what git hashes.
  if (EVP_DigestInit_ex(&context, sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(&context, header.c_str(), header.size() + 1) != 1 ||
      EVP_DigestUpdate(&context, body.data(), body.size()) != 1 ||
      EVP_DigestFinal_ex(&context, digest.data(), &length) != 1 || length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace orvane::host_services::snapshot_git
