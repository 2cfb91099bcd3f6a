#pragma once
// SHA-256 (Nettle's), streamed or in one call, and lowercase hex.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A running SHA-256. Plain value owned by one caller; not shared between threads.
class Sha256 {
public:
  Sha256();
  // A copy goes on from the same point: texts that share a start hash it once.
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // Returns the digest and starts the state afresh.
  Sha256Digest finish();

private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

// Lowercase hexadecimal of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace orvane::base
