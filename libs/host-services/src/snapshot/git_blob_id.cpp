/*
 * Feeds a size header and then the file's bytes into one SHA-1 context and writes the digest as
 * hex; a failing OpenSSL step yields no id.
 */
#include "snapshot/git_blob_id.hpp"

#include <openssl/evp.h>

#include <memory>
#include <string_view>

namespace orvane::host_services::snapshot_git {

std::optional<std::string> blob_id(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) return std::nullopt;
  // The size is the decimal byte count, so three bytes give "blob 3".
  const std::string header = "blob " + std::to_string(bytes.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The header's own terminating NUL is part of what git hashes.
  if (EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), header.c_str(), header.size() + 1) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return std::nullopt;
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string id;
  id.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half goes first and zeros are kept: 0x0a becomes "0a", so the 20 digest bytes
    // always give 40 characters.
    id.push_back(hex[digest[i] >> 4]);
    id.push_back(hex[digest[i] & 0xf]);
  }
  return id;
}

}  // namespace orvane::host_services::snapshot_git
