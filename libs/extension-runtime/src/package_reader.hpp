#pragma once
// The one reader of an extension package (`extension.orvx`): a ZIP archive holding exactly
// `extension.toml` and `extension.wasm`, each stored or deflate-compressed and unencrypted.
//
// `read_package` enforces every size and shape rule, reads and validates the manifest and proves
// that the component compiles (with a fresh engine that is then discarded). The checks run from
// the cheap to the expensive, so a bad package is always refused for the same first reason: size,
// archive structure, entry names, entry sizes, the manifest, then the component. Memory stays
// bounded whatever the archive's size fields claim: the file is read with a cap of its limit plus
// one byte, and so is each entry.
//
// Pure: nothing is written, cached or locked; any thread may call it at any time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/package_error.hpp"

namespace orvane::extension_runtime {

inline constexpr std::size_t max_package_bytes = 16 * 1024 * 1024;
inline constexpr std::size_t max_manifest_bytes = 64 * 1024;
inline constexpr std::size_t max_component_bytes = 12 * 1024 * 1024;

// What a successful read returns.
struct PackageContents {
  // Already validated.
  ExtensionManifest manifest;
  // `extension.toml` as stored.
  std::vector<std::uint8_t> manifest_bytes;
  std::vector<std::uint8_t> wasm;
  // The whole file as it lay on disk.
  std::vector<std::uint8_t> package_bytes;
  // Lowercase hex SHA-256 of `package_bytes` and of `wasm`.
  std::string package_hash;
  std::string wasm_hash;
};

// Reads the file once. Refusals: `package_io` (the file or an entry cannot be read, an entry fails
// its CRC-32), `invalid_package` (size, structure, names, entry sizes; the ZIP reader's own
// descriptions start with "invalid Zip archive: " or "unsupported Zip archive: "),
// `invalid_manifest`, `invalid_wasm`.
std::expected<PackageContents, PackageError> read_package(const std::filesystem::path& path);

// How the last step proves that the component compiles; its failure is `invalid_wasm`. The plain
// read compiles it with a fresh engine; an installed package whose compiled form is kept proves
// it with that form instead.
using ComponentProof = std::function<std::expected<void, ExtensionRuntimeError>(std::span<const std::uint8_t> wasm)>;
std::expected<PackageContents, PackageError> read_package(const std::filesystem::path& path,
                                                          const ComponentProof& proof);

// Lowercase hex SHA-256 of the bytes, as `read_package` computes both of its hashes; a built-in and
// a user package with equal bytes have equal hashes.
std::string hash(std::span<const std::uint8_t> bytes);

}  // namespace orvane::extension_runtime
