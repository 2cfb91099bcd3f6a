/*
 * Converts an ExtensionRecord to JSON and back. Reading goes field by field through small typed
 * readers, and the first missing or mistyped field ends the whole read with its message, so a
 * caller gets either a complete record or an error. Writing uses an ordered JSON object, so the
 * order of the assignments is the order of the keys in the output. The two directions must agree
 * on key names and on how an absent optional is spelled.
 */
#include "orvane/extension-runtime/extension_record.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::extension_runtime {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using base::json_fields::FieldTexts;

template <typename T>
using RecordRead = std::expected<T, ExtensionRuntimeError>;

// Yields a bare unexpected rather than a RecordRead, so readers of different value types can
// return it directly.
std::unexpected<std::string> wrong_record_type(std::string_view key, std::string_view expected) {
  return std::unexpected(FieldTexts{}.invalid_type(key, expected));
}

// The pointer is handed on without a copy, so it may be used only while `object` lives. What the
// value holds is left to the caller to check.
RecordRead<const Json*> required_field(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  if (value == nullptr) return std::unexpected(FieldTexts{}.missing(key));
  return value;
}

// ORVANE_TRY returns early on an error and otherwise leaves `value` as the expected itself, hence
// the double step `(*value)->`. The type is tested before get, which would throw on anything but a
// string.
RecordRead<std::string> required_record_text(const Json& object, std::string_view key) {
  ORVANE_TRY(value, required_field(object, key));
  if (!(*value)->is_string()) return wrong_record_type(key, "a string");
  return (*value)->get<std::string>();
}

RecordRead<bool> required_record_bool(const Json& object, std::string_view key) {
  ORVANE_TRY(value, required_field(object, key));
  if (!(*value)->is_boolean()) return wrong_record_type(key, "a boolean");
  return (*value)->get<bool>();
}

// Missing or null: absent.
RecordRead<std::optional<std::string>> optional_record_text(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  // An empty string is not absence: "" comes back as a present, empty text.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_record_type(key, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

// One bad element refuses the whole list; an unknown name is reported, not skipped. An empty array
// gives an empty set, and a name listed twice counts once.
RecordRead<PermissionSet> required_permissions(const Json& object, std::string_view key) {
  ORVANE_TRY(value, required_field(object, key));
  if (!(*value)->is_array()) return wrong_record_type(key, "an array of permission names");
  PermissionSet permissions;
  for (const Json& element : **value) {
    if (!element.is_string()) return wrong_record_type(key, "an array of permission names");
    // get_ref borrows the string without copying it and throws on another type, so the string
    // check has to come first.
    auto permission = permission_from_text(element.get_ref<const std::string&>());
    if (!permission) return std::unexpected(unknown_permission_message(element.get_ref<const std::string&>()));
    permissions.insert(*permission);
  }
  return permissions;
}

// Starts from an explicit array so that an empty set is written as [] and not as null, which
// required_permissions would refuse.
Ordered permissions_json(const PermissionSet& permissions) {
  Ordered list = Ordered::array();
  for (Permission permission : permissions) list.push_back(to_text(permission));
  return list;
}

Ordered nullable(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

}  // namespace

bool is_agent_capability(std::string_view capability) { return capability == agent_capability; }

bool ExtensionRecord::is_agent() const { return is_agent_capability(capability); }

Ordered to_json(const ExtensionRecord& record) {
  Ordered object = Ordered::object();
  object["id"] = record.id;
  // An agent's capability is left out. record_from_json then keeps whatever ExtensionRecord sets
  // by default, so the round trip depends on that default.
  if (!is_agent_capability(record.capability)) object["capability"] = record.capability;
  object["agentId"] = record.agent_id;
  // These optionals are left out when empty, while the last-good fields and the diagnostic below
  // are written as null. optional_record_text reads both spellings as absent.
  if (record.provider_id) object["providerId"] = *record.provider_id;
  if (record.source_descriptor_json) object["sourceDescriptorJson"] = *record.source_descriptor_json;
  object["name"] = record.name;
  if (record.description) object["description"] = *record.description;
  object["publisher"] = record.publisher;
  object["version"] = record.version;
  object["packageHash"] = record.package_hash;
  object["wasmHash"] = record.wasm_hash;
  object["bundled"] = record.bundled;
  object["enabled"] = record.enabled;
  object["removed"] = record.removed;
  object["permissions"] = permissions_json(record.permissions);
  object["requestedPermissions"] = permissions_json(record.requested_permissions);
  object["lastGoodVersion"] = nullable(record.last_good_version);
  object["lastGoodHash"] = nullable(record.last_good_hash);
  object["lastGoodPackageHash"] = nullable(record.last_good_package_hash);
  object["diagnostic"] = nullable(record.diagnostic);
  return object;
}

// Keys that are not looked up here are ignored, so extra members do not make a record unreadable.
RecordRead<ExtensionRecord> record_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("an extension record must be a JSON object"));
  ExtensionRecord record;
  ORVANE_TRY(id, required_record_text(value, "id"));
  record.id = std::move(*id);
  // The key may be missing, but a null found under it is refused as not being a string, unlike
  // with the optional texts.
  if (const Json* capability = base::json_fields::find_field(value, "capability")) {
    if (!capability->is_string()) return wrong_record_type("capability", "a string");
    record.capability = capability->get<std::string>();
  }
  ORVANE_TRY(agent_id, required_record_text(value, "agentId"));
  record.agent_id = std::move(*agent_id);
  ORVANE_TRY(provider_id, optional_record_text(value, "providerId"));
  record.provider_id = std::move(*provider_id);
  ORVANE_TRY(descriptor, optional_record_text(value, "sourceDescriptorJson"));
  record.source_descriptor_json = std::move(*descriptor);
  ORVANE_TRY(name, required_record_text(value, "name"));
  record.name = std::move(*name);
  ORVANE_TRY(description, optional_record_text(value, "description"));
  record.description = std::move(*description);
  ORVANE_TRY(publisher, required_record_text(value, "publisher"));
  record.publisher = std::move(*publisher);
  ORVANE_TRY(version, required_record_text(value, "version"));
  record.version = std::move(*version);
  ORVANE_TRY(package_hash, required_record_text(value, "packageHash"));
  record.package_hash = std::move(*package_hash);
  ORVANE_TRY(wasm_hash, required_record_text(value, "wasmHash"));
  record.wasm_hash = std::move(*wasm_hash);
  ORVANE_TRY(bundled, required_record_bool(value, "bundled"));
  record.bundled = *bundled;
  ORVANE_TRY(enabled, required_record_bool(value, "enabled"));
  record.enabled = *enabled;
  ORVANE_TRY(removed, required_record_bool(value, "removed"));
  record.removed = *removed;
  ORVANE_TRY(permissions, required_permissions(value, "permissions"));
  record.permissions = std::move(*permissions);
  ORVANE_TRY(requested, required_permissions(value, "requestedPermissions"));
  record.requested_permissions = std::move(*requested);
  ORVANE_TRY(last_good_version, optional_record_text(value, "lastGoodVersion"));
  record.last_good_version = std::move(*last_good_version);
  ORVANE_TRY(last_good_hash, optional_record_text(value, "lastGoodHash"));
  record.last_good_hash = std::move(*last_good_hash);
  ORVANE_TRY(last_good_package_hash, optional_record_text(value, "lastGoodPackageHash"));
  record.last_good_package_hash = std::move(*last_good_package_hash);
  ORVANE_TRY(diagnostic, optional_record_text(value, "diagnostic"));
  record.diagnostic = std::move(*diagnostic);
  return record;
}

}  // namespace orvane::extension_runtime
