#pragma once
// Installed packages of user extensions below the registry root:
// `packages/<id>/<version>-<wasm hash>/extension.orvx`, the file byte for byte as it was installed.
// Folders of earlier versions stay, so a failed update can fall back to the one before.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/registry_error.hpp"

namespace orvane::extension_runtime {

inline constexpr std::string_view installed_package_file = "extension.orvx";

// The folder of one installed version. Each of the three texts must be one plain path component
// (not empty, not "." or "..", no "/" or NUL), so a record can never name a file elsewhere.
std::expected<std::filesystem::path, ExtensionRuntimeError> installed_package_folder(const std::filesystem::path& root,
                                                                                     std::string_view id,
                                                                                     std::string_view version,
                                                                                     std::string_view wasm_hash);

// Makes sure `folder` holds `package`. A missing folder is staged beside it (".install-" and six
// random characters in the id's folder), flushed and renamed into place; true when this call
// created it. An existing folder is used as it is when its package has the same bytes, and gives
// `extension_id_conflict` otherwise. Failures to write are `extension_io`, and leave no staging
// folder behind.
std::expected<bool, RegistryError> place_package(const std::filesystem::path& folder,
                                                 std::span<const std::uint8_t> package,
                                                 const base::FileSystem& file_system);

}  // namespace orvane::extension_runtime
