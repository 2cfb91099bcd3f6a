#pragma once
// The record of the first step of installing a package: what would be installed, and the token
// that the commit must carry back. The caller (the desktop or the command line) sends the record
// as a result and later hands it back unchanged as the commit's `preview`; the commit trusts none
// of it, it reads the package again and checks the token (`ExtensionRegistry::commit_install`).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {

// The code of a `preview` argument that cannot be read back.
inline constexpr std::string_view invalid_install_preview_code = "invalid_install_preview";

struct InstallPreview {
  // The package's validated manifest.
  ExtensionManifest manifest;
  std::string package_hash;
  std::string wasm_hash;
  // No publisher verification exists: always false.
  bool verified_publisher = false;
  std::string token;
  // The registry's revision when the preview was made.
  std::uint64_t registry_revision = 0;

  friend bool operator==(const InstallPreview&, const InstallPreview&) = default;
};

// Keys `manifest` (the manifest's JSON form, keys in declaration order), `packageHash`,
// `wasmHash`, `verifiedPublisher`, `token`, `registryRevision`, in this order.
nlohmann::ordered_json to_json(const InstallPreview& preview);

// Reads a `preview` argument back: all six keys are required (the message names a missing or
// mistyped one), unknown keys are ignored, and the manifest is read with its JSON rules but not
// validated again. Fails with `invalid_install_preview`.
std::expected<InstallPreview, base::Error> install_preview_from_json(const nlohmann::json& value);

}  // namespace orvane::extension_runtime
