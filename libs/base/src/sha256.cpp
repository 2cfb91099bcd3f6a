#include "orvane/base/sha256.hpp"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace orvane::base {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

namespace {
// Looked up once: OpenSSL looks a method named by `EVP_sha256()` up again on every start, which
// costs several times the hashing of a small file.
const EVP_MD* method() {
  static const EVP_MD* const fetched = [] {
    const EVP_MD* found = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return found != nullptr ? found : EVP_sha256();
  }();
  return fetched;
}

void start(EVP_MD_CTX* context) {
  if (context == nullptr || EVP_DigestInit_ex(context, method(), nullptr) != 1) {
    // Only an allocation failure inside OpenSSL gets here.
    throw std::bad_alloc();
  }
}
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) { start(state_->context); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
  if (!text.empty()) EVP_DigestUpdate(state_->context, text.data(), text.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  start(state_->context);
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // Only an allocation failure inside OpenSSL fails here.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, method(), nullptr) != 1) throw std::bad_alloc();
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
