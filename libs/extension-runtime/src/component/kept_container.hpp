#pragma once
// The container our kept files share: a magic line, one header line, a line with the CRC-32 (8 hex
// digits) of everything after it, then each part as an 8-byte little-endian length and its bytes.
// The header says what the parts were made from; the checksum tells a damaged file from a sound
// one without reading the parts themselves.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::extension_runtime::component {

enum class KeptFault { NotOurs, OtherHeader, CutShort, Damaged };

std::vector<std::uint8_t> write_kept(std::string_view magic, std::string_view header,
                                     const std::vector<std::span<const std::uint8_t>>& parts);

// The parts, when the file carries this magic and exactly this header and its checksum holds.
std::expected<std::vector<std::vector<std::uint8_t>>, KeptFault> read_kept(std::string_view magic,
                                                                           std::span<const std::uint8_t> bytes,
                                                                           std::string_view expected_header);

}  // namespace orvane::extension_runtime::component
