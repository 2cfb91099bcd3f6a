#include "orvane/base/sha256.hpp"

// OpenSSL's own SHA-256 routines rather than its EVP interface: the first EVP digest of a process
// loads OpenSSL's configuration file and its providers, and the process then tears them down
// again at exit, together about 1.5 ms of every command's start and end for the same digest (the
// same assembly does the hashing either way). OpenSSL 3 marks them deprecated; the mark is
// silenced here alone (a pragma, since in a unity batch another source may include OpenSSL first).
#include <openssl/sha.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orvane::base {

struct Sha256::State {
  SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { SHA256_Init(&state_->context); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) SHA256_Update(&state_->context, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
  if (!text.empty()) SHA256_Update(&state_->context, text.data(), text.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  SHA256_Final(digest.data(), &state_->context);
  SHA256_Init(&state_->context);
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  // Not OpenSSL's one-call SHA256(), which goes through the EVP interface.
  SHA256_CTX context;
  SHA256_Init(&context);
  if (!bytes.empty()) SHA256_Update(&context, bytes.data(), bytes.size());
  Sha256Digest digest{};
  SHA256_Final(digest.data(), &context);
  return digest;
}

Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }
std::string sha256_hex(std::string_view text) { return to_hex(sha256(text)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  // Sized once and written in place: a snapshot writes thousands of digests.
  std::string out(bytes.size() * 2, '\0');
  char* next = out.data();
  for (std::uint8_t byte : bytes) {
    *next++ = digits[byte >> 4];
    *next++ = digits[byte & 0x0f];
  }
  return out;
}

}  // namespace orvane::base

#pragma GCC diagnostic pop
