// Reading a manifest from its TOML text or its JSON form. The TOML document is first turned into
// a JSON value, so both forms go through one field reader with the same messages.
#include <limits>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest_refusal.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "texts_json.hpp"
#include "toml_document.hpp"

namespace orvane::extension_runtime {

namespace {

using Json = nlohmann::json;
using base::json_fields::FieldTexts;

// A value, or the refusal that the readers below pass up unchanged to the caller of
// `read_manifest` or `manifest_from_json`.
template <typename T>
using Read = std::expected<T, PackageError>;

std::unexpected<PackageError> wrong_type(std::string_view key, std::string_view expected) {
  return refuse_manifest(FieldTexts{}.invalid_type(key, expected));
}

// Recurses through tables and arrays and keeps the number types apart, so `api_major = 1.0` stays
// a floating-point value and is refused later instead of passing as 1.
Json from_toml(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json object = Json::object();
    for (const auto& [key, member] : *table) object[std::string(key.str())] = from_toml(member);
    return object;
  }
  if (const auto* array = node.as_array()) {
    Json list = Json::array();
    for (const auto& member : *array) list.push_back(from_toml(member));
    return list;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* floating = node.as_floating_point()) return floating->get();
  if (const auto* boolean = node.as_boolean()) return boolean->get();
  // Dates and times: no manifest key takes one, so they become a value of no accepted type.
  return Json::object({{"toml date or time", true}});
}

// The pointer leads into `object`, so it must not outlive it; the readers below copy the text out
// before they return.
Read<const Json*> required(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  if (value == nullptr) return refuse_manifest(FieldTexts{}.missing(key));
  return value;
}

Read<std::string> text_of(const Json& value, std::string_view key) {
  if (!value.is_string()) return wrong_type(key, "a string");
  return value.get<std::string>();
}

// One element of another type refuses the whole list. The message names the key, not the position
// of the element. An empty array is accepted.
Read<std::vector<std::string>> texts_of(const Json& value, std::string_view key) {
  if (!value.is_array()) return wrong_type(key, "an array of strings");
  std::vector<std::string> texts;
  for (const Json& element : value) {
    if (!element.is_string()) return wrong_type(key, "an array of strings");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Read<std::string> required_text(const Json& object, std::string_view key) {
  // `ORVANE_TRY` returns the refusal from this function, or leaves `value` holding the pointer;
  // hence the two dereferences below, one for the expected and one for the pointer.
  ORVANE_TRY(value, required(object, key));
  return text_of(**value, key);
}

Read<std::vector<std::string>> required_texts(const Json& object, std::string_view key) {
  ORVANE_TRY(value, required(object, key));
  return texts_of(**value, key);
}

// A text that defaults to empty when the key is left out.
Read<std::string> defaulted_text(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  if (value == nullptr) return std::string();
  return text_of(*value, key);
}

// An absent key and an empty array give the same result. Unlike `optional_text`, there is no case
// for null here, so a null value is refused as a wrong type.
Read<std::vector<std::string>> defaulted_texts(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  if (value == nullptr) return std::vector<std::string>();
  return texts_of(*value, key);
}

// Left out or null: absent.
Read<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  ORVANE_TRY(text, text_of(*value, key));
  return std::optional<std::string>(std::move(*text));
}

Read<std::uint32_t> api_major_of(const Json& object) {
  ORVANE_TRY(value, required(object, "api_major"));
  const Json& number = **value;
  // Both signs are needed because the two forms differ: TOML integers arrive as signed values,
  // while the JSON parser stores non-negative ones as unsigned. So 1 passes by the second test
  // from TOML and by the first from JSON. 4294967296 is one above the limit and fails both, and -1
  // fails both as well.
  const bool fits = (number.is_number_unsigned() && number.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) ||
                    (number.is_number_integer() && number.get<std::int64_t>() >= 0 &&
                     number.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
  if (!fits) return wrong_type("api_major", "an unsigned 32-bit integer");
  // The range was checked above, so neither the conversion to unsigned nor the narrowing changes
  // the number.
  return static_cast<std::uint32_t>(number.get<std::uint64_t>());
}

Read<std::vector<Permission>> permissions_of(const Json& object) {
  ORVANE_TRY(names, required_texts(object, "permissions"));
  std::vector<Permission> permissions;
  for (const std::string& name : *names) {
    auto permission = permission_from_text(name);
    // An unknown name refuses the manifest instead of being left out, so nobody installs an
    // extension with fewer permissions than it asks for. Order and repeated names are kept as
    // written.
    if (!permission) return refuse_manifest(unknown_permission_message(name));
    permissions.push_back(*permission);
  }
  return permissions;
}

Read<std::map<std::string, std::vector<std::string>>> shared_config_of(const Json& object) {
  std::map<std::string, std::vector<std::string>> config;
  const Json* value = base::json_fields::find_field(object, "subagent_shared_config");
  if (value == nullptr) return config;
  if (!value->is_object()) return wrong_type("subagent_shared_config", "a table of arrays of strings");
  for (const auto& [path, keys] : value->items()) {
    // A TOML date passes the object test above, because `from_toml` turns it into an object, but
    // is refused here: its one member is `true`, not an array.
    ORVANE_TRY(list, texts_of(keys, "subagent_shared_config"));
    config.emplace(path, std::move(*list));
  }
  return config;
}

Read<ExtensionManifest> manifest_of(const Json& object) {
  // Matters for `manifest_from_json`, which may be handed any value; a parsed TOML document is a
  // table already.
  if (!object.is_object()) return refuse_manifest("manifest must be a table");
  ExtensionManifest manifest;
  // Fields are read one after another and the first refusal ends the read, so the order here
  // decides which message a manifest with several mistakes gets: without both `id` and `version`,
  // it names `id`. Keys that are not asked for are ignored.
  ORVANE_TRY(id, required_text(object, "id"));
  manifest.id = std::move(*id);
  ORVANE_TRY(name, required_text(object, "name"));
  manifest.name = std::move(*name);
  ORVANE_TRY(description, optional_text(object, "description"));
  manifest.description = std::move(*description);
  ORVANE_TRY(version, required_text(object, "version"));
  manifest.version = std::move(*version);
  ORVANE_TRY(publisher, required_text(object, "publisher"));
  manifest.publisher = std::move(*publisher);
  ORVANE_TRY(api_major, api_major_of(object));
  manifest.api_major = *api_major;
  ORVANE_TRY(platforms, required_texts(object, "platforms"));
  manifest.platforms = std::move(*platforms);
  ORVANE_TRY(capabilities, required_texts(object, "capabilities"));
  manifest.capabilities = std::move(*capabilities);
  ORVANE_TRY(permissions, permissions_of(object));
  manifest.permissions = std::move(*permissions);
  // From here on keys may be left out. Texts and lists then become empty, so an omitted `agent_id`
  // cannot be told from "", while the optional ones keep absent and empty apart.
  ORVANE_TRY(agent_id, defaulted_text(object, "agent_id"));
  manifest.agent_id = std::move(*agent_id);
  ORVANE_TRY(cli_program, defaulted_text(object, "cli_program"));
  manifest.cli_program = std::move(*cli_program);
  ORVANE_TRY(skill_root, defaulted_text(object, "skill_root"));
  manifest.skill_root = std::move(*skill_root);
  ORVANE_TRY(subagent_roots, defaulted_texts(object, "subagent_roots"));
  manifest.subagent_roots = std::move(*subagent_roots);
  ORVANE_TRY(shared_config, shared_config_of(object));
  manifest.subagent_shared_config = std::move(*shared_config);
  ORVANE_TRY(provider_id, optional_text(object, "provider_id"));
  manifest.provider_id = std::move(*provider_id);
  ORVANE_TRY(descriptor, optional_text(object, "source_descriptor_json"));
  manifest.source_descriptor_json = std::move(*descriptor);
  ORVANE_TRY(file_roots, defaulted_texts(object, "file_source_roots"));
  manifest.file_source_roots = std::move(*file_roots);
  ORVANE_TRY(history_roots, defaulted_texts(object, "history_file_roots"));
  manifest.history_file_roots = std::move(*history_roots);
  ORVANE_TRY(sqlite_roots, defaulted_texts(object, "history_sqlite_roots"));
  manifest.history_sqlite_roots = std::move(*sqlite_roots);
  return manifest;
}

// The offset of the first byte that does not start a well-formed sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  while (at < text.size()) {
    // `at` serves as both cursor and result: the call moves it past a well-formed sequence, and
    // the loop ends once it reaches the size. An empty text has no invalid byte.
    if (!base::next_code_point(text, at, code_point)) return at;
  }
  return std::nullopt;
}

// Absent becomes null rather than a missing key, which `optional_text` reads back as absent.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Read<ExtensionManifest> read_manifest(std::string_view text) {
  // Checked before parsing, so that bad bytes are reported by their offset, counted from 0, and
  // not as a syntax error.
  if (auto offset = first_invalid_utf8(text)) {
    return refuse_manifest("manifest is not UTF-8: invalid byte sequence at offset " + std::to_string(*offset));
  }
  try {
    const toml::table document = toml::parse(text);
    // The converted value is a temporary that lives until `manifest_of` returns; the manifest owns
    // copies of its texts, so nothing points back into it.
    return manifest_of(from_toml(document));
  } catch (const toml::parse_error& error) {
    // The parser's own position is put into the message, so a syntax error can be found in the
    // TOML text; refusals from `manifest_of` name a key instead.
    const auto& begin = error.source().begin;
    return refuse_manifest(std::string(error.description()) + " at line " + std::to_string(begin.line) + ", column " +
                  std::to_string(begin.column));
  }
}

// The value has already been parsed, so there is no UTF-8 check or line and column here; field
// refusals read the same as for TOML.
Read<ExtensionManifest> manifest_from_json(const Json& value) { return manifest_of(value); }

// The ordered type writes keys in the order they are added, so moving a line changes the output
// text. Empty and absent fields are written too, which gives each manifest the same set of
// top-level keys. The names must match those in `manifest_of`, or the result would not read back.
nlohmann::ordered_json to_json(const ExtensionManifest& manifest) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = manifest.id;
  object["name"] = manifest.name;
  object["description"] = optional_json(manifest.description);
  object["version"] = manifest.version;
  object["publisher"] = manifest.publisher;
  object["api_major"] = manifest.api_major;
  object["platforms"] = texts_json(manifest.platforms);
  object["capabilities"] = texts_json(manifest.capabilities);
  nlohmann::ordered_json permissions = nlohmann::ordered_json::array();
  // Written as names rather than enum numbers, since `permissions_of` accepts texts alone.
  for (Permission permission : manifest.permissions) permissions.push_back(to_text(permission));
  object["permissions"] = std::move(permissions);
  object["agent_id"] = manifest.agent_id;
  object["cli_program"] = manifest.cli_program;
  object["skill_root"] = manifest.skill_root;
  object["subagent_roots"] = texts_json(manifest.subagent_roots);
  // Starts as an object, so that without shared paths the result is an empty object; a default
  // value would be null, which `shared_config_of` refuses.
  nlohmann::ordered_json shared = nlohmann::ordered_json::object();
  for (const auto& [path, keys] : manifest.subagent_shared_config) shared[path] = texts_json(keys);
  object["subagent_shared_config"] = std::move(shared);
  object["provider_id"] = optional_json(manifest.provider_id);
  object["source_descriptor_json"] = optional_json(manifest.source_descriptor_json);
  object["file_source_roots"] = texts_json(manifest.file_source_roots);
  object["history_file_roots"] = texts_json(manifest.history_file_roots);
  object["history_sqlite_roots"] = texts_json(manifest.history_sqlite_roots);
  return object;
}

}  // namespace orvane::extension_runtime
