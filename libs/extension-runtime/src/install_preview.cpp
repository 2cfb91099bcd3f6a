/*
 * Converts an InstallPreview to JSON and back, with the manifest nested as its own object. Reading
 * stops at the first field that is missing or has the wrong type, and failures carry the one code
 * for an invalid preview. Hashes and token are taken as text; their content is not checked here.
 */
#include "orvane/extension-runtime/install_preview.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::extension_runtime {

namespace fields = base::json_fields;

nlohmann::ordered_json to_json(const InstallPreview& preview) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["manifest"] = to_json(preview.manifest);
  object["packageHash"] = preview.package_hash;
  object["wasmHash"] = preview.wasm_hash;
  object["verifiedPublisher"] = preview.verified_publisher;
  object["token"] = preview.token;
  object["registryRevision"] = preview.registry_revision;
  return object;
}

std::expected<InstallPreview, base::Error> install_preview_from_json(const nlohmann::json& value) {
  constexpr std::string_view code = invalid_install_preview_code;
  ORVANE_TRY_VOID(fields::require_object(value, "the install preview", code));
  InstallPreview preview;
  ORVANE_TRY(manifest_value, fields::require_field(value, "manifest", code));
  // The manifest reader has its own error type, so its detail is rewrapped under the preview's
  // code, with a prefix that tells which part failed.
  auto manifest = manifest_from_json(**manifest_value);
  if (!manifest) return fields::refuse(code, "manifest: " + manifest.error().detail());
  preview.manifest = std::move(*manifest);
  ORVANE_TRY(package_hash, fields::require_string(value, "packageHash", code));
  preview.package_hash = std::move(*package_hash);
  ORVANE_TRY(wasm_hash, fields::require_string(value, "wasmHash", code));
  preview.wasm_hash = std::move(*wasm_hash);
  ORVANE_TRY(verified, fields::require_bool(value, "verifiedPublisher", code));
  preview.verified_publisher = *verified;
  ORVANE_TRY(token, fields::require_string(value, "token", code));
  preview.token = std::move(*token);
  ORVANE_TRY(revision_value, fields::require_field(value, "registryRevision", code));
  // The bound is the largest 64-bit value, so any revision the registry can count to survives the
  // round trip.
  ORVANE_TRY(revision, fields::read_unsigned(**revision_value, "registryRevision",
                                             std::numeric_limits<std::uint64_t>::max(), code));
  preview.registry_revision = *revision;
  return preview;
}

}  // namespace orvane::extension_runtime
