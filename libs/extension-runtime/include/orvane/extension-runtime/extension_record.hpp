#pragma once
// The registry's record of one extension: identity, installed version and hashes, whether the
// user enabled or removed it, and which permissions were requested and granted.
//
// JSON (the registry file and snapshots): camelCase keys in declaration order; `capability` is
// left out when it is "agent.v1", `providerId`, `sourceDescriptorJson` and `description` when
// absent; the last-good members and `diagnostic` are always written, null when absent.
// Permission sets are written in the enumeration's order.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"

namespace orvane::extension_runtime {

struct ExtensionRecord {
  std::string id;
  std::string capability = std::string(agent_capability);
  // Empty for a source extension.
  std::string agent_id;
  std::optional<std::string> provider_id;
  std::optional<std::string> source_descriptor_json;
  std::string name;
  std::optional<std::string> description;
  std::string publisher;
  std::string version;
  std::string package_hash;
  std::string wasm_hash;
  bool bundled = false;
  bool enabled = false;
  // Soft removal: the record and its package folders stay.
  bool removed = false;
  PermissionSet permissions;
  PermissionSet requested_permissions;
  // The version (and its hashes) to fall back to when the installed one fails to load.
  std::optional<std::string> last_good_version;
  std::optional<std::string> last_good_hash;
  std::optional<std::string> last_good_package_hash;
  std::optional<std::string> diagnostic;

  bool is_active() const { return enabled && !removed; }
  bool is_agent() const;

  // The saved provider descriptor of a source extension, for presenting it while no guest is
  // loaded. Lenient about `availability` (the host's: always available) but the descriptor's
  // id must be the record's provider id. Fails with a plain message.
  std::expected<source_contracts::SourceProviderDescriptor, ExtensionRuntimeError> source_descriptor() const;

  friend bool operator==(const ExtensionRecord&, const ExtensionRecord&) = default;
};

// True exactly for "agent.v1".
bool is_agent_capability(std::string_view capability);

nlohmann::ordered_json to_json(const ExtensionRecord& record);

// Reads the JSON form: required members must be present, unknown members are ignored, permission
// lists may repeat a name. Fails with a message that names the member at fault.
std::expected<ExtensionRecord, ExtensionRuntimeError> record_from_json(const nlohmann::json& value);

}  // namespace orvane::extension_runtime
