#pragma once
// Two reads the public reader does not offer: leaving the component unhashed (`wasm_hash` empty),
// for a caller that proves the package by its own hash alone, and the manifest entry alone, read
// from an open package that was read whole and proven before.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "package_reader.hpp"

namespace orvane::extension_runtime {

std::expected<PackageContents, PackageError> read_package_contents(const std::filesystem::path& path,
                                                                   const ComponentProof& proof, bool hash_component);

}  // namespace orvane::extension_runtime
