/*
 * Builds the package bytes in memory in one forward pass. write_stored_package writes each entry's
 * header, name and data, and records the CRC and offset in its ArchiveEntry. The central directory
 * is then written from those same records, and the end record points back to it. Writer collects
 * the bytes and gives the current position.
 */
#include "package_archive.hpp"

#include <zlib.h>

#include <array>
#include <string>

namespace orvane::extension_runtime {

namespace {

constexpr std::uint16_t version_needed = 10;
constexpr std::uint16_t version_made_by = 0x030A;  // Unix, format 1.0
// A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day from bit 0: 0 *
// 512 + 1 * 32 + 1 = 33.
constexpr std::uint16_t dos_date_1980_01_01 = 33;
// The Unix mode sits in the upper 16 bits, where is_symbolic_link in the reader looks for it.
constexpr std::uint32_t regular_file_0644 = 0100644u << 16;

struct ArchiveEntry {
  // Name and data are views, so the caller's buffers must last until the package is written.
  std::string_view name;
  std::span<const std::uint8_t> data;
  std::uint32_t crc = 0;
  std::uint32_t offset = 0;
};

class Writer {
public:
  // Low byte first, as ZIP requires: 0x030A goes out as 0A 03.
  void u16(std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void raw(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
  void raw(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
  std::uint32_t position() const { return static_cast<std::uint32_t>(bytes.size()); }

  std::vector<std::uint8_t> bytes;
};

// The fields that local and central headers share, from "version needed" to the extra length.
void common_fields(Writer& out, const ArchiveEntry& entry) {
  out.u16(version_needed);
  out.u16(0);  // flags
  out.u16(0);  // stored
  out.u16(0);  // time 00:00:00
  out.u16(dos_date_1980_01_01);
  out.u32(entry.crc);
  out.u32(static_cast<std::uint32_t>(entry.data.size()));
  out.u32(static_cast<std::uint32_t>(entry.data.size()));
  out.u16(static_cast<std::uint16_t>(entry.name.size()));
  out.u16(0);  // extra field length
}

}  // namespace

std::vector<std::uint8_t> write_stored_package(std::string_view manifest_text, std::span<const std::uint8_t> wasm) {
  std::array<ArchiveEntry, 2> entries = {
      ArchiveEntry{manifest_entry_name,
            std::span(reinterpret_cast<const std::uint8_t*>(manifest_text.data()), manifest_text.size())},
      ArchiveEntry{component_entry_name, wasm},
  };
  Writer out;
  for (ArchiveEntry& entry : entries) {
    // The inner call with Z_NULL yields zlib's starting value. The CRC is needed before the header
    // goes out, since the header precedes the data.
    entry.crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), entry.data.data(), static_cast<uInt>(entry.data.size())));
    // Taken before the signature, because the directory must point at the header's first byte.
    entry.offset = out.position();
    out.u32(0x04034b50);
    common_fields(out, entry);
    out.raw(entry.name);
    out.raw(entry.data);
  }
  const std::uint32_t directory_offset = out.position();
  for (const ArchiveEntry& entry : entries) {
    out.u32(0x02014b50);
    out.u16(version_made_by);
    common_fields(out, entry);
    out.u16(0);  // comment length
    out.u16(0);  // disk number
    out.u16(0);  // internal attributes
    out.u32(regular_file_0644);
    out.u32(entry.offset);
    out.raw(entry.name);
  }
  // Measured before the end record is begun, so it covers the directory headers alone.
  const std::uint32_t directory_size = out.position() - directory_offset;
  out.u32(0x06054b50);
  out.u16(0);  // this disk
  out.u16(0);  // disk of the central directory
  out.u16(static_cast<std::uint16_t>(entries.size()));
  out.u16(static_cast<std::uint16_t>(entries.size()));
  out.u32(directory_size);
  out.u32(directory_offset);
  out.u16(0);  // comment length
  return std::move(out.bytes);
}

}  // namespace orvane::extension_runtime
