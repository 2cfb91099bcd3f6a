/*
 * Builds extension packages in memory, writes each to a temporary file and checks what
 * read_package makes of it. Accepted packages are compared by manifest, bytes and hashes, among
 * them the built-in ones. Refused packages come from a table in which each entry breaks one rule,
 * often by editing ZIP headers after the archive was written. A second table gives the refusal
 * expected under the same label, so the two have to be kept in step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "package_reader.hpp"
#include "package_fixture.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A manifest of exactly `size` bytes: the agent manifest padded with a comment line.
std::string manifest_of_size(std::size_t size) {
  std::string text = agent_manifest();
  text += "# ";
  // One byte is kept back for the final newline. With 300 bytes of text so far and a size of
  // 65,536, it adds 65,235 letters, and the newline makes the total exact. The size has to exceed
  // the agent manifest by at least three bytes, or the unsigned subtraction wraps around.
  text.append(size - text.size() - 1, 'x');
  text += "\n";
  return text;
}

class PackageReaderTest : public ::testing::Test {
protected:
  // The file name is fixed, so each call replaces the package written before it.
  fs::path write(const Bytes& bytes) const { return write_bytes(folder_.path() / "extension.orvx", bytes); }

  base::TemporaryDirectory folder_ = base::testing::temporary_directory("package-reader-");
  // Loaded anew for each test. It is a real component because read_package also checks the
  // component and refuses a mere core module.
  const Bytes wasm_ = test_guest("demo_agent");
};

TEST_F(PackageReaderTest, ReadsAStoredPackageWithItsHashes) {
  const std::string manifest = agent_manifest();
  const Bytes package = package_of(manifest, wasm_);
  auto contents = read_package(write(package));
  ASSERT_TRUE(contents.has_value()) << contents.error().message();
  EXPECT_EQ(contents->manifest.id, "agent.demo");
  EXPECT_EQ(contents->manifest_bytes, bytes_of(manifest));
  EXPECT_EQ(contents->wasm, wasm_);
  EXPECT_EQ(contents->package_bytes, package);
  // The package hash covers the archive file as a whole, while the component hash below covers
  // only the unpacked bytes of extension.wasm.
  EXPECT_EQ(contents->package_hash, base::sha256_hex(package));
  EXPECT_EQ(contents->wasm_hash, base::sha256_hex(wasm_));
  EXPECT_EQ(hash(package), contents->package_hash);
}

TEST_F(PackageReaderTest, ADeflatedPackageReadsWithAnotherPackageHashAndTheSameComponent) {
  auto stored = read_package(write(package_of(agent_manifest(), wasm_)));
  // This overwrites the stored package on disk, so the comparison rests on the contents already
  // read into memory.
  auto deflated = read_package(write(package_of(agent_manifest(), wasm_, ZIP_CM_DEFLATE)));
  ASSERT_TRUE(stored.has_value() && deflated.has_value()) << (deflated ? "" : deflated.error().message());
  // Compression changes the archive's bytes and with them the package hash. The component's hash
  // is taken after inflating, so it stays the same.
  EXPECT_NE(deflated->package_hash, stored->package_hash);
  EXPECT_EQ(deflated->wasm_hash, stored->wasm_hash);
  EXPECT_EQ(deflated->manifest, stored->manifest);
}

TEST_F(PackageReaderTest, TheBuiltInPackagesRead) {
  for (const BundledExtension& extension : bundled_extensions()) {
    // The bundled package is held as bytes and read_package takes a path, so it goes through a
    // file like a user's package.
    auto contents = read_package(write(extension.package));
    ASSERT_TRUE(contents.has_value()) << extension.id << ": " << contents.error().message();
    EXPECT_EQ(contents->manifest.id, extension.id);
    EXPECT_EQ(contents->wasm_hash, hash(extension.wasm));
    EXPECT_EQ(contents->package_hash, hash(extension.package));
  }
}

TEST_F(PackageReaderTest, AManifestOfItsLimitIsAccepted) {
  const std::string manifest = manifest_of_size(max_manifest_bytes);
  // Pins the limit at 64 KiB, so a changed constant is noticed here. The limit itself is still
  // allowed; the refusal table uses one byte more.
  ASSERT_EQ(manifest.size(), 65'536U);
  auto contents = read_package(write(package_of(manifest, wasm_)));
  EXPECT_TRUE(contents.has_value()) << contents.error().message();
}

// One row of the refusal table. The package is made by a function and not stored, so the archives
// of many megabytes exist one at a time while the loop runs.
struct Refusal {
  std::string label;
  std::function<Bytes(const Bytes& wasm)> package;
  std::string message;
  // The message is a prefix (the rest is the ZIP reader's, decoder's or runtime's own text).
  bool prefix = false;
};

TEST_F(PackageReaderTest, RefusesEachBrokenRule) {
  const std::string manifest = agent_manifest();
  // One byte over the limit, the smallest manifest that has to be refused for its size.
  const std::string big_manifest = manifest_of_size(max_manifest_bytes + 1);
  const std::vector<Refusal> refusals = {
      {"a file of exactly 16 MiB passes the size check",
       [](const Bytes&) { return Bytes(max_package_bytes, 0); }, "invalid_package: invalid Zip archive: ", true},
      {"one byte more", [](const Bytes&) { return Bytes(max_package_bytes + 1, 0); },
       "invalid_package: package exceeds 16 MiB"},
      {"one entry", [&](const Bytes&) { return zip_of({{"extension.toml", bytes_of(manifest)}}); },
       "invalid_package: v1 package must contain exactly two files"},
      {"three entries",
       [&](const Bytes& wasm) {
         return zip_of({{"extension.toml", bytes_of(manifest)}, {"extension.wasm", wasm}, {"README.md", bytes_of("hi")}});
       },
       "invalid_package: v1 package must contain exactly two files"},
      {"two manifests",
       [&](const Bytes& wasm) {
         // libzip does not add a second entry under an existing name, so the duplicate is made
         // afterwards by renaming the component. This works in place because both names are 14
         // characters long.
         Bytes package = package_of(manifest, wasm);
         ZipEdit(package).entry(1).name("extension.toml");
         return package;
       },
       "invalid_package: duplicate archive entry"},
      {"a manifest in a folder",
       [&](const Bytes& wasm) { return zip_of({{"dir/extension.toml", bytes_of(manifest)}, {"extension.wasm", wasm}}); },
       "invalid_package: unsafe or unknown archive entry: dir/extension.toml"},
      {"another case",
       [&](const Bytes& wasm) { return zip_of({{"Extension.toml", bytes_of(manifest)}, {"extension.wasm", wasm}}); },
       "invalid_package: unsafe or unknown archive entry: Extension.toml"},
      {"a folder named like the manifest",
       [&](const Bytes& wasm) { return zip_of({{"extension.toml", {}, ZIP_CM_STORE, true}, {"extension.wasm", wasm}}); },
       "invalid_package: unsafe or unknown archive entry: extension.toml/"},
      {"a name that climbs out",
       [&](const Bytes& wasm) { return zip_of({{"../extension.toml", bytes_of(manifest)}, {"extension.wasm", wasm}}); },
       "invalid_package: unsafe or unknown archive entry: ../extension.toml"},
      {"a symbolic link",
       [&](const Bytes& wasm) {
         // The entry's name is an allowed one, and only its Unix mode marks it as a link. Its data
         // is the link's target, as ZIP archives store links.
         return zip_of({{"extension.toml", bytes_of("/etc/passwd"), ZIP_CM_STORE, false, true}, {"extension.wasm", wasm}});
       },
       "invalid_package: unsafe or unknown archive entry: extension.toml"},
      {"an oversize manifest", [&](const Bytes& wasm) { return package_of(big_manifest, wasm); },
       "invalid_package: oversize archive entry: extension.toml"},
      {"an oversize manifest whose stored size understates it",
       [&](const Bytes& wasm) {
         Bytes package = package_of(big_manifest, wasm);
         // The header now claims 100 bytes for an entry of 65,537, so a check of the declared size
         // alone would let it through.
         ZipEdit(package).entry(0).uncompressed_size(100);
         return package;
       },
       "invalid_package: oversize archive entry: extension.toml"},
      {"an oversize manifest whose deflated size understates it",
       [&](const Bytes& wasm) {
         Bytes package = package_of(big_manifest, wasm, ZIP_CM_DEFLATE);
         // The claim is exactly the allowed maximum, one byte less than the manifest really has,
         // so the excess shows only while inflating.
         ZipEdit(package).entry(0).uncompressed_size(max_manifest_bytes);
         return package;
       },
       "invalid_package: oversize archive entry: extension.toml"},
      {"a component far larger than it says",
       [&](const Bytes&) {
         // 32 MiB of zeros deflate to a small fraction of that, so the archive stays far below the
         // package limit. The refusal has to come from counting the unpacked bytes, since the
         // header claims 1000.
         Bytes package = zip_of({{"extension.toml", bytes_of(manifest)},
                                 {"extension.wasm", Bytes(32 * 1024 * 1024, 0), ZIP_CM_DEFLATE}});
         ZipEdit(package).entry(1).uncompressed_size(1000);
         return package;
       },
       "invalid_package: oversize archive entry: extension.wasm"},
      {"an encrypted entry",
       [&](const Bytes& wasm) {
         Bytes package = package_of(manifest, wasm);
         // Bit 0 of the flags marks an entry as encrypted. The data itself is left as it was, so
         // the flag alone has to cause the refusal.
         ZipEdit(package).entry(0).flags(1);
         return package;
       },
       "invalid_package: unsupported Zip archive: Password required to decrypt file"},
      {"a bzip2 entry",
       [&](const Bytes& wasm) {
         Bytes package = package_of(manifest, wasm);
         // Only the method number changes and the data stays stored, so the number alone decides.
         ZipEdit(package).entry(1).method(ZIP_CM_BZIP2);
         return package;
       },
       "invalid_package: unsupported Zip archive: Compression method not supported"},
      {"a corrupt entry",
       [&](const Bytes& wasm) {
         Bytes package = package_of(manifest, wasm);
         // One byte of the stored manifest is inverted while sizes and checksum stay the same. The
         // expected kind is package_io, so the damage has to be found before the text is judged as
         // a manifest.
         ZipEdit(package).entry(0).corrupt_data();
         return package;
       },
       "package_io: ", true},
      {"a manifest that is not UTF-8", [&](const Bytes& wasm) { return package_of(manifest + "# \xff\n", wasm); },
       "invalid_manifest: manifest is not UTF-8", true},
      {"a manifest without id",
       [&](const Bytes& wasm) { return package_of(manifest.substr(manifest.find('\n') + 1), wasm); },
       "invalid_manifest: missing field `id`"},
      {"a manifest that breaks a rule",
       [&](const Bytes& wasm) { return package_of(agent_manifest("1.0.0", "Agent.demo"), wasm); },
       "invalid_manifest: invalid extension ID"},
      {"a core module", [&](const Bytes&) { return package_of(manifest, {0x00, 0x61, 0x73, 0x6d, 1, 0, 0, 0}); },
       "invalid_wasm: ", true},
  };
  // Which check each refusal names, with the member or manifest key at fault.
  const std::map<std::string, PackageRefusal> checks = {
      {"a file of exactly 16 MiB passes the size check", {"package_not_zip", std::nullopt}},
      {"one byte more", {"package_too_large", std::nullopt}},
      {"one entry", {"package_entry_count", std::nullopt}},
      {"three entries", {"package_entry_count", std::nullopt}},
      {"two manifests", {"package_duplicate_entry", std::nullopt}},
      {"a manifest in a folder", {"package_unsafe_entry", "dir/extension.toml"}},
      {"another case", {"package_unsafe_entry", "Extension.toml"}},
      {"a folder named like the manifest", {"package_unsafe_entry", "extension.toml/"}},
      {"a name that climbs out", {"package_unsafe_entry", "../extension.toml"}},
      {"a symbolic link", {"package_unsafe_entry", "extension.toml"}},
      {"an oversize manifest", {"package_oversize_entry", "extension.toml"}},
      {"an oversize manifest whose stored size understates it", {"package_oversize_entry", "extension.toml"}},
      {"an oversize manifest whose deflated size understates it", {"package_oversize_entry", "extension.toml"}},
      {"a component far larger than it says", {"package_oversize_entry", "extension.wasm"}},
      {"an encrypted entry", {"package_unsupported_zip", std::nullopt}},
      {"a bzip2 entry", {"package_unsupported_zip", std::nullopt}},
      {"a corrupt entry", {"package_unreadable", std::nullopt}},
      {"a manifest that is not UTF-8", {"manifest_invalid", std::nullopt}},
      {"a manifest without id", {"manifest_invalid", "id"}},
      {"a manifest that breaks a rule", {"manifest_id_invalid", "id"}},
      {"a core module", {"component_invalid", "extension.wasm"}},
  };
  for (const Refusal& refusal : refusals) {
    auto read = read_package(write(refusal.package(wasm_)));
    ASSERT_FALSE(read.has_value()) << refusal.label;
    // at() throws if a label has no entry in the second table, so a new refusal cannot be added
    // without naming its check.
    EXPECT_EQ(read.error().refusal(), checks.at(refusal.label)) << refusal.label << ": " << read.error().refusal().check;
    if (refusal.prefix) {
      // A prefix is enough where the rest of the text belongs to a library and may change with it.
      EXPECT_TRUE(read.error().message().starts_with(refusal.message)) << refusal.label << ": " << read.error().message();
    } else {
      EXPECT_EQ(read.error().message(), refusal.message) << refusal.label;
    }
  }
}

TEST_F(PackageReaderTest, AMissingFileIsAnInputFailure) {
  auto read = read_package(folder_.path() / "missing.orvx");
  ASSERT_FALSE(read.has_value());
  // A missing file has the same kind as the corrupt entry above, package_io, and is not reported
  // as an invalid package.
  EXPECT_EQ(read.error().kind(), PackageErrorKind::PackageIo);
}

}  // namespace
}  // namespace orvane::extension_runtime
