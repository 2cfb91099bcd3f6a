/*
 * Fills buffers with random bytes from the kernel, and makes and checks UUID texts. Both
 * generators randomize all 16 bytes first and then overwrite the fixed bits, uuid_v7 its leading
 * timestamp too, before format turns them into text.
 */
#include "orvane/base/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>
#include <cstdio>
#include <cstdlib>

#include "orvane/base/sha256.hpp"

namespace orvane::base {

namespace {

// Kernels before 3.17 have no getrandom; their random device gives the same bytes.
void read_random_device(std::uint8_t* cursor, std::size_t length) {
  std::FILE* device = std::fopen("/dev/urandom", "rb");
  if (device == nullptr || std::fread(cursor, 1, length, device) != length) {
    std::fputs("orvane: the kernel's random source could not be read\n", stderr);
    // No caller is told of an error, so the process ends rather than go on with unfilled bytes.
    std::abort();
  }
  std::fclose(device);
}

}  // namespace

void random_bytes(void* buffer, std::size_t length) noexcept {
  auto* cursor = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    ssize_t got = getrandom(cursor, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // With a valid buffer and no flags the only other failure is a kernel without the call.
      return read_random_device(cursor, length);
    }
    // getrandom may give fewer bytes than asked for. The loop goes on behind them, and the
    // fallback above likewise fills only what is left.
    cursor += got;
    length -= static_cast<std::size_t>(got);
  }
}

namespace {

// Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
std::string format(std::array<std::uint8_t, 16> bytes) {
  std::string hex = to_hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become 10, the variant, so 0xff turns into 0xbf and the fourth group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return format(bytes);
}

std::string uuid_v7() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes.data(), bytes.size());
  auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The low 48 bits of the time, highest byte first (shifts 40, 32, down to 0), so texts from
  // different milliseconds sort by clock time. Within one millisecond the order is random.
  for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x70);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return format(bytes);
}

// Checks the form alone: either letter case passes, and so does any version or variant digit.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::base
