#pragma once
// Extension packages made by the tests: ZIP archives written with libzip in memory, byte edits of
// their headers for what no honest writer produces (lying sizes, flags, methods, names), the
// manifests of a user agent and a user source, and the components built from the C test guests.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::extension_runtime::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A component built from tests/guests.
inline Bytes test_guest(std::string_view name) {
  std::ifstream file(std::string(ORVANE_TEST_GUESTS) + "/" + std::string(name) + ".wasm", std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ZipEntry {
  std::string name;
  Bytes data;
  zip_int32_t method = ZIP_CM_STORE;
  bool directory = false;
  bool symbolic_link = false;
};

// The archive libzip writes for these entries, in this order.
inline Bytes zip_of(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 0);
    }
    EXPECT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    if (entry.symbolic_link && index >= 0) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       (0120777u) << 16);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  Bytes bytes;
  EXPECT_EQ(zip_source_open(buffer), 0);
  std::uint8_t chunk[65536];
  for (zip_int64_t got; (got = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// The two files of a package, both stored or both deflated.
inline Bytes package_of(std::string_view manifest, const Bytes& wasm, zip_int32_t method = ZIP_CM_STORE) {
  return zip_of({{"extension.toml", bytes_of(manifest), method}, {"extension.wasm", wasm, method}});
}

// Header fields of one entry, for byte edits. Offsets are those of the ZIP format: central
// directory header at `central`, the entry's local header at `local`.
class ZipEdit {
public:
  explicit ZipEdit(Bytes& bytes) : bytes_(bytes) {}

  ZipEdit& entry(std::size_t index) {
    std::size_t end = bytes_.size() - 22;  // no archive comment
    std::size_t central = u32(end + 16);
    for (std::size_t i = 0; i < index; ++i) central += 46 + u16(central + 28) + u16(central + 30) + u16(central + 32);
    central_ = central;
    local_ = u32(central + 42);
    return *this;
  }
  // General purpose flags (both headers).
  ZipEdit& flags(std::uint16_t value) { return both16(8, 6, value); }
  ZipEdit& method(std::uint16_t value) { return both16(10, 8, value); }
  ZipEdit& uncompressed_size(std::uint32_t value) { return both32(24, 22, value); }
  // Flips a byte of the entry's stored data.
  ZipEdit& corrupt_data() {
    bytes_[local_ + 30 + u16(local_ + 26) + u16(local_ + 28) + 3] ^= 0xff;
    return *this;
  }
  // The entry's name, in place (same length).
  ZipEdit& name(std::string_view text) {
    EXPECT_EQ(text.size(), u16(central_ + 28));
    std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(central_ + 46));
    std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(local_ + 30));
    return *this;
  }

private:
  std::uint32_t u16(std::size_t at) const { return bytes_[at] | (bytes_[at + 1] << 8); }
  std::uint32_t u32(std::size_t at) const { return u16(at) | (u16(at + 2) << 16); }
  void put16(std::size_t at, std::uint32_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  ZipEdit& both16(std::size_t central, std::size_t local, std::uint16_t value) {
    put16(central_ + central, value);
    put16(local_ + local, value);
    return *this;
  }
  ZipEdit& both32(std::size_t central, std::size_t local, std::uint32_t value) {
    put16(central_ + central, value & 0xffff);
    put16(central_ + central + 2, value >> 16);
    put16(local_ + local, value & 0xffff);
    put16(local_ + local + 2, value >> 16);
    return *this;
  }

  Bytes& bytes_;
  std::size_t central_ = 0;
  std::size_t local_ = 0;
};

inline std::filesystem::path write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The manifest of the user agent "demo" (the guest demo_agent answers its identity).
inline std::string agent_manifest(std::string_view version = "1.0.0", std::string_view id = "agent.demo",
                                  std::string_view agent_id = "demo") {
  return "id = \"" + std::string(id) + "\"\nname = \"Demo " + std::string(version) + "\"\nversion = \"" +
         std::string(version) +
         "\"\npublisher = \"Tests\"\napi_major = 1\nplatforms = [\"linux\"]\ncapabilities = [\"agent.v1\"]\n"
         "permissions = [\"file_sources\", \"cli_probe\"]\nagent_id = \"" + std::string(agent_id) +
         "\"\ncli_program = \"demo-cli\"\nskill_root = \".demo/skills\"\nfile_source_roots = [\".demo\"]\n";
}

// The manifest of the user source "sample" (the guest plain_source answers its identity).
inline std::string source_manifest(std::string_view provider_id = "sample") {
  return "id = \"source.sample\"\nname = \"Sample\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\napi_major = 1\n"
         "platforms = [\"linux\"]\ncapabilities = [\"source-provider.v1\"]\n"
         "permissions = [\"file_sources\", \"git_sources\"]\nfile_source_roots = [\"sources\"]\nprovider_id = \"" +
         std::string(provider_id) + "\"\nsource_descriptor_json = '''{\"id\":\"" + std::string(provider_id) +
         "\",\"displayName\":\"Sample\",\"tabVisible\":true,\"tabOrder\":3,\"discoveryMode\":\"configured\","
         "\"refreshScopes\":[\"source\"],\"removable\":true,\"supportedKinds\":[\"skill\"]}'''\n";
}

}  // namespace orvane::extension_runtime::testing
