/*
 * Checks the extensions built into the program: lookup by id or key, their manifests, and the
 * bytes of their packages and components. Packages are opened with libzip, a reader independent of
 * the code that writes them, and then measured byte by byte, so a change in layout shows even when
 * the archive stays readable. Manifests are parsed and validated by the runtime's own functions
 * before single fields are compared.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "orvane/base/build_settings.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "package_archive.hpp"

namespace orvane::extension_runtime {
namespace {

// One archive entry with the header values the package test pins down. The attributes mean
// something only together with `system`, which says whose file modes they are.
struct ArchiveEntry {
  std::string name;
  std::vector<std::uint8_t> data;
  zip_uint16_t method = 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
};

// Reads the package with libzip, which also checks every CRC-32.
std::vector<ArchiveEntry> read_archive(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: it only borrows the bytes, so they must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  std::vector<ArchiveEntry> entries;
  // EXPECT_NE records the failure but does not stop, so this return keeps the null archive from
  // being used. The caller then fails on the entry count.
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    ArchiveEntry entry;
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    entry.name = stat.name;
    entry.method = stat.comp_method;
    zip_file_get_external_attributes(archive, i, 0, &entry.system, &entry.attributes);
    entry.data.resize(stat.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(file, entry.data.data(), entry.data.size()), static_cast<zip_int64_t>(entry.data.size()));
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  // Frees the archive and its source without trying to write anything back.
  zip_discard(archive);
  return entries;
}

TEST(BundledExtensions, LookupsMatchIdsExactly) {
  ASSERT_TRUE(bundled_wasm("agent.codex"));
  EXPECT_EQ(std::vector<std::uint8_t>(bundled_wasm("agent.codex")->begin(), bundled_wasm("agent.codex")->end()),
            native_component("agent.codex", base::program_version));
  // Wrong case, the short key, a trailing space and an unknown id: nothing is trimmed, folded or
  // guessed.
  for (const char* other : {"Agent.codex", "codex", "agent.codex ", "agent.user-made"}) {
    EXPECT_FALSE(bundled_wasm(other)) << other;
    EXPECT_FALSE(bundled_package(other)) << other;
  }
  // Manifests are looked up by key, while components and packages above are looked up by id;
  // `source.github` is an id and so finds no manifest.
  EXPECT_TRUE(bundled_manifest("github"));
  EXPECT_FALSE(bundled_manifest("source.github"));
}

TEST(BundledExtensions, EveryManifestIsValidAndCarriesTheProgramsVersion) {
  std::vector<std::string> ids;
  for (const auto& extension : bundled_extensions()) {
    ids.push_back(extension.id);
    EXPECT_TRUE(extension.manifest_text.ends_with("\n")) << extension.id;
    auto manifest = read_manifest(extension.manifest_text);
    // Must be an ASSERT, because the lines below dereference the manifest.
    ASSERT_TRUE(manifest) << extension.id << ": " << manifest.error().message();
    auto valid = validate_manifest(*manifest);
    EXPECT_TRUE(valid) << extension.id << ": " << (valid ? "" : valid.error().message());
    EXPECT_EQ(manifest->id, extension.id);
    EXPECT_EQ(manifest->name, extension.name);
    EXPECT_EQ(manifest->version, base::program_version);
    EXPECT_EQ(manifest->platforms, (std::vector<std::string>{"linux", "windows"}));
    // An agent's key is its agent_id; an extension without one takes its provider_id as key.
    EXPECT_EQ(manifest->agent_id.empty() ? *manifest->provider_id : manifest->agent_id, extension.key);
  }
  // The order is part of the check, not just the set of ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"agent.claude-code", "agent.codex", "agent.opencode", "agent.openclaw",
                                           "source.github"}));

  auto github = read_manifest(*bundled_manifest("github"));
  ASSERT_TRUE(github);
  auto descriptor = github->source_descriptor();
  ASSERT_TRUE(descriptor) << descriptor.error().message();
  ASSERT_TRUE(descriptor->add_form);
  ASSERT_EQ(descriptor->add_form->fields.size(), 1u);
  EXPECT_EQ(descriptor->add_form->fields[0].cardinality, source_contracts::SourceInputFieldCardinality::Multiple);
  EXPECT_EQ(descriptor->supported_kinds.size(), 1u);

  auto openclaw = read_manifest(*bundled_manifest("openclaw"));
  ASSERT_TRUE(openclaw);
  EXPECT_EQ(openclaw->subagent_shared_config.at(".openclaw/openclaw.json"),
            (std::vector<std::string>{"agents", "entries"}));
}

TEST(BundledExtensions, PackagesAreStoredArchivesOfTheManifestAndTheComponent) {
  for (const auto& extension : bundled_extensions()) {
    const auto entries = read_archive(extension.package);
    ASSERT_EQ(entries.size(), 2u) << extension.id;
    EXPECT_EQ(entries[0].name, manifest_entry_name);
    EXPECT_EQ(std::string(entries[0].data.begin(), entries[0].data.end()), extension.manifest_text);
    EXPECT_EQ(entries[1].name, component_entry_name);
    EXPECT_EQ(entries[1].data, extension.wasm);
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.method, ZIP_CM_STORE);
      EXPECT_EQ(entry.system, ZIP_OPSYS_UNIX);
      // Unix keeps the file mode in the upper 16 bits: 0100644 is a regular file that its owner
      // may write and everyone may read.
      EXPECT_EQ(entry.attributes, 0100644u << 16);
    }
    // Headers of fixed size only: no extra fields and no comments anywhere.
    const std::size_t names = manifest_entry_name.size() + component_entry_name.size();
    // Two entries take two local headers of 30 bytes and two central ones of 46, plus one end
    // record of 22. Each name is stored in both headers, hence twice; the contents are stored
    // once, uncompressed. A single extra field or comment would break the sum.
    EXPECT_EQ(extension.package.size(),
              2 * 30 + 2 * 46 + 22 + 2 * names + extension.manifest_text.size() + extension.wasm.size());
    // Version needed 10, no flags, time 0 and date 1980-01-01 in the first local header.
    const std::vector<std::uint8_t> local_head(extension.package.begin(), extension.package.begin() + 14);
    // The date packs years since 1980, month and day as year * 512 + month * 32 + day, so 1
    // January 1980 is 0 + 32 + 1 = 33.
    EXPECT_EQ(local_head, (std::vector<std::uint8_t>{0x50, 0x4b, 0x03, 0x04, 10, 0, 0, 0, 0, 0, 0, 0, 33, 0}));
  }
  // The same input must give the same bytes, so nothing like the current time may enter the
  // package.
  EXPECT_EQ(write_stored_package("a", native_component("x", "1.0.0")),
            write_stored_package("a", native_component("x", "1.0.0")));
}

TEST(BundledExtensions, ComponentIsAPreambleAndOneCustomSectionNamingTheGuest) {
  const auto bytes = native_component("agent.codex", "0.2.51");
  const std::vector<std::uint8_t> preamble = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  // Ensures at least 11 bytes, so that the reads up to bytes[10] below stay in range.
  ASSERT_GT(bytes.size(), preamble.size() + 2);
  EXPECT_TRUE(std::equal(preamble.begin(), preamble.end(), bytes.begin()));
  EXPECT_EQ(bytes[8], 0x00);                     // custom section
  // The 10 bytes not counted are the preamble of 8, the section id and this size byte. One byte is
  // enough only while the size is below 128; a longer id or version could need a second and shift
  // everything after it.
  EXPECT_EQ(bytes[9], bytes.size() - 10);        // its size, one LEB128 byte here
  // The length of the section's name, followed by the name and then the guest's id and version,
  // which run to the end.
  EXPECT_EQ(bytes[10], native_guest_section.size());
  const std::string rest(bytes.begin() + 11, bytes.end());
  EXPECT_EQ(rest, std::string(native_guest_section) + "agent.codex 0.2.51");
}

}  // namespace
}  // namespace orvane::extension_runtime
