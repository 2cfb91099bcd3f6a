/*
 * Builds the content hash piece by piece, so a caller need not hold a whole file in memory. One
 * running state takes the entry headers, and a second hashes the current file's bytes, of which
 * only the digest enters the first. Calls must arrive in a fixed entry order, as nothing here
 * sorts.
 */
#include "orvane/content-contracts/content_hash_builder.hpp"

#include <array>

#include "orvane/content-contracts/content_bundle.hpp"

namespace orvane::content_contracts {

namespace {

constexpr std::string_view domain_tag{"orvane-content-v2\0", 18};
constexpr std::string_view nul_byte{"\0", 1};

// The length is written as eight bytes, highest first, so it does not depend on the machine's byte
// order: 300 gives six zero bytes, then 0x01 and 0x2c.
void absorb_length_prefixed(base::Sha256& state, std::string_view path) {
  std::array<std::uint8_t, 8> length{};
  auto size = static_cast<std::uint64_t>(path.size());
  for (int i = 7; i >= 0; --i) {
    length[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size & 0xff);
    size >>= 8;
  }
  state.update(length);
  state.update(path);
  state.update(nul_byte);
}

}  // namespace

ContentHashBuilder::ContentHashBuilder() { content_.update(domain_tag); }

void ContentHashBuilder::add_directory(std::string_view path) {
  content_.update(std::string_view{"directory\0", 10});
  absorb_length_prefixed(content_, path);
}

void ContentHashBuilder::begin_file(std::string_view path, bool executable) {
  content_.update(std::string_view{"file\0", 5});
  absorb_length_prefixed(content_, path);
  const std::array<std::uint8_t, 2> flag{static_cast<std::uint8_t>(executable ? 1 : 0), 0};
  content_.update(flag);
  file_ = base::Sha256();
}

// For a file whose digest is already known; it feeds the same bytes as begin, update and end, so
// both routes give equal hashes.
void ContentHashBuilder::add_file(std::string_view path, bool executable, const base::Sha256Digest& digest) {
  content_.update(std::string_view{"file\0", 5});
  absorb_length_prefixed(content_, path);
  const std::array<std::uint8_t, 2> flag{static_cast<std::uint8_t>(executable ? 1 : 0), 0};
  content_.update(flag);
  content_.update(digest);
}

void ContentHashBuilder::update_file(std::span<const std::uint8_t> chunk) { file_.update(chunk); }

void ContentHashBuilder::end_file() {
  // finish() also starts the file state afresh for the next file.
  const base::Sha256Digest digest = file_.finish();
  content_.update(digest);
}

std::string ContentHashBuilder::finish() && {
  const base::Sha256Digest digest = content_.finish();
  return std::string(content_hash_prefix) + base::to_hex(digest);
}

}  // namespace orvane::content_contracts
