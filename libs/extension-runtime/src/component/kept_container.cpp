/*
 * Packs a list of byte blocks into one buffer and unpacks it again, refusing buffers that do not
 * match. The layout is the magic, the header and a newline, a CRC-32 in hex and a newline, then
 * each part behind its length. write_kept and read_kept must change together, as each spells out
 * this layout itself. read_kept checks from front to back, so the first mismatch decides which
 * KeptFault is returned.
 */
#include "component/kept_container.hpp"

#include <zlib.h>

#include <array>
#include <charconv>
#include <string>

namespace orvane::extension_runtime::component {
namespace {

// Eight hex digits and the newline after them.
constexpr std::size_t checksum_line = 9;

std::uint32_t checksum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace

// The header must not contain a newline, because read_kept ends it at the first one after the
// magic.
std::vector<std::uint8_t> write_kept(std::string_view magic, std::string_view header,
                                     const std::vector<std::span<const std::uint8_t>>& parts) {
  std::vector<std::uint8_t> body;
  for (const auto& part : parts) {
    const std::uint64_t length = part.size();
    // Lengths are written low byte first whatever the platform: 258 becomes 2, 1 and six zeros.
    for (int index = 0; index < 8; ++index) body.push_back(static_cast<std::uint8_t>(length >> (8 * index)));
    body.insert(body.end(), part.begin(), part.end());
  }
  std::array<char, 8> digits{};
  std::string sum(8, '0');
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), checksum(body), 16);
  const auto length = static_cast<std::size_t>(written.ptr - digits.data());
  // to_chars does not pad, so the digits are laid over the right end of eight zeros: 1a2b becomes
  // 00001a2b.
  sum.replace(8 - length, length, digits.data(), length);

  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  out.insert(out.end(), header.begin(), header.end());
  out.push_back('\n');
  out.insert(out.end(), sum.begin(), sum.end());
  out.push_back('\n');
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::expected<std::vector<std::vector<std::uint8_t>>, KeptFault> read_kept(std::string_view magic,
                                                                           std::span<const std::uint8_t> bytes,
                                                                           std::string_view expected_header) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with(magic)) return std::unexpected(KeptFault::NotOurs);
  const std::size_t header_end = text.find('\n', magic.size());
  if (header_end == std::string_view::npos) return std::unexpected(KeptFault::NotOurs);
  if (text.substr(magic.size(), header_end - magic.size()) != expected_header) {
    return std::unexpected(KeptFault::OtherHeader);
  }
  std::size_t at = header_end + 1;
  // The size test comes first so that text[at + 8] is never read past the end.
  if (bytes.size() - at < checksum_line || text[at + 8] != '\n') return std::unexpected(KeptFault::CutShort);
  std::uint32_t recorded = 0;
  const auto parsed = std::from_chars(text.data() + at, text.data() + at + 8, recorded, 16);
  // All eight characters must be hex digits; parsing that stops early counts as damage.
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + at + 8) return std::unexpected(KeptFault::Damaged);
  at += checksum_line;
  // The checksum covers only the parts, as the magic and header were already compared directly. An
  // empty body is valid and yields no parts.
  if (checksum(bytes.subspan(at)) != recorded) return std::unexpected(KeptFault::Damaged);

  std::vector<std::vector<std::uint8_t>> parts;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return std::unexpected(KeptFault::CutShort);
    std::uint64_t length = 0;
    for (int index = 0; index < 8; ++index) length |= static_cast<std::uint64_t>(bytes[at + index]) << (8 * index);
    at += 8;
    // Comparing with the bytes left avoids computing at + length, which a huge length could wrap
    // past zero.
    if (length > bytes.size() - at) return std::unexpected(KeptFault::CutShort);
    parts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return parts;
}

}  // namespace orvane::extension_runtime::component
