#pragma once
// The package reader with a choice the public one does not offer: leaving the component unhashed
// (`wasm_hash` empty), for a caller that proves the package by its own hash alone.

#include <filesystem>

#include "orvane/extension-runtime/package_reader.hpp"

namespace orvane::extension_runtime {

std::expected<PackageContents, PackageError> read_package_contents(const std::filesystem::path& path,
                                                                   const ComponentProof& proof, bool hash_component);

}  // namespace orvane::extension_runtime
