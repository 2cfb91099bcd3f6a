#include "orvane/base/sha256.hpp"

// Nettle's SHA-256 rather than OpenSSL's: libcrypto is a large library that every process mapped and
// relocated at start (about 2 ms), and its EVP digests loaded OpenSSL's configuration and providers
// on first use and tore them down at exit. Nettle hashes with the processor's SHA instructions too.
#include <nettle/sha2.h>

namespace orvane::base {

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }
Sha256::Sha256(const Sha256& other) : state_(std::make_unique<State>(*other.state_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) *state_ = *other.state_;
  return *this;
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) sha256_update(&state_->context, bytes.size(), bytes.data());
}

void Sha256::update(std::string_view text) {
  if (!text.empty()) sha256_update(&state_->context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  // Nettle's digest also starts the state afresh.
  sha256_digest(&state_->context, digest.size(), digest.data());
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  if (!bytes.empty()) sha256_update(&context, bytes.size(), bytes.data());
  Sha256Digest digest{};
  sha256_digest(&context, digest.size(), digest.data());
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
