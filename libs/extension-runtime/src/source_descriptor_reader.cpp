// The two readers of an extension's provider descriptor text. Unlike the strict descriptor
// reader of the source contracts, they read the text as a plain JSON value (a repeated key
// counts once, with its last value) and put in the host's availability themselves.
#include <string>

#include "json_messages.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_record.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {

namespace {

using Json = nlohmann::json;
using source_contracts::SourceProviderDescriptor;

// The value of a descriptor text, or the JSON reader's message.
std::expected<Json, ExtensionRuntimeError> parse_plain(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return std::unexpected(json_exception_message(error));
  }
}

const Json host_availability = Json::object({{"state", "available"}});

std::expected<SourceProviderDescriptor, ExtensionRuntimeError> descriptor_of(const Json& value) {
  ORVANE_TRY(descriptor, source_contracts::source_provider_descriptor_from_json(value));
  return std::move(*descriptor);
}

}  // namespace

std::expected<SourceProviderDescriptor, PackageError> ExtensionManifest::source_descriptor() const {
  auto refuse = [](std::string message) { return std::unexpected(PackageError::invalid_manifest(std::move(message))); };
  if (!source_descriptor_json) return refuse("missing source descriptor");
  auto value = parse_plain(*source_descriptor_json);
  if (!value) return refuse(value.error().message());
  if (!value->is_object()) return refuse("source descriptor must be an object");
  if (value->contains("availability")) return refuse("source availability is host-owned");
  (*value)["availability"] = host_availability;
  auto descriptor = descriptor_of(*value);
  if (!descriptor) return refuse(descriptor.error().message());
  return std::move(*descriptor);
}

std::expected<SourceProviderDescriptor, ExtensionRuntimeError> ExtensionRecord::source_descriptor() const {
  if (!source_descriptor_json) return std::unexpected(std::string("missing source descriptor"));
  ORVANE_TRY(value, parse_plain(*source_descriptor_json));
  if (!value->is_object()) return std::unexpected(std::string("source descriptor is not an object"));
  // The text was checked when the package was installed; only the availability is the host's.
  (*value)["availability"] = host_availability;
  ORVANE_TRY(descriptor, descriptor_of(*value));
  if (!provider_id || descriptor->id.text() != *provider_id) {
    return std::unexpected(std::string("saved source descriptor identity differs from Provider ID"));
  }
  return descriptor;
}

}  // namespace orvane::extension_runtime
