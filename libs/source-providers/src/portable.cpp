/*
 * Converts saved sources to a form that does not depend on the device, and turns such records back
 * into a local path or a remote address. Writing builds a SourceObject from a known source and a
 * small configuration. Restoring runs in order: definition checks the record's form, provider,
 * keys and version, then the provider's own function checks the configuration values, and
 * local_state resolves the folder through local_root. device_locator needs only the locator and
 * does not look at the configuration.
 */
#include "portable.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/validate.hpp"
#include "orvane/source-contracts/portable_local_path.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "orvane/source-providers/source_access_error.hpp"
#include "text.hpp"

namespace orvane::source_providers::portable {

using source_contracts::PortableLocator;
using source_contracts::RestoredSourceConfiguration;

namespace {

SourceProviderError invalid() { return source_contracts::invalid_saved_configuration(); }

SourceProviderError invalid_mapping() {
  return SourceProviderError("invalid_source_mapping", "source mapping must be a valid absolute device path", false);
}

// Puts in a slash only where one is lacking: "/home/u" and "src" give "/home/u/src", "/" and "src"
// give "/src". An empty relative path means home itself and comes back without an added slash.
std::string join_home(std::string_view home, std::string_view relative) {
  std::string joined(home);
  if (relative.empty()) return joined;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += relative;
  return joined;
}

}  // namespace

std::expected<SourceObject, SourceProviderError> local(const source_contracts::KnownProviderSource& source,
                                                       std::string_view home, std::string_view provider_id,
                                                       const std::vector<std::string>& carried_keys) {
  ORVANE_TRY(locator, source_contracts::portable_local_locator(source.locator, home));
  if (const auto* relative = std::get_if<PortableLocator::HomeRelative>(&locator->value)) {
    if (!detail::is_valid_utf8(relative->path)) return std::unexpected(invalid());
  }
  SourceObject object;
  object.provider_id = std::string(provider_id);
  object.name = source.name;
  object.configuration_version = 1;
  object.locator = std::move(*locator);
  // Starts as an empty object and not as null, because definition refuses a configuration that is
  // not an object. It stays empty when the source's metadata is no object or has none of the
  // carried keys.
  object.configuration = nlohmann::json::object();
  if (source.metadata->is_object()) {
    for (const std::string& key : carried_keys) {
      if (const auto it = source.metadata->find(key); it != source.metadata->end()) object.configuration[key] = *it;
    }
  }
  return object;
}

std::expected<SourceObject, SourceProviderError> remote(const source_contracts::KnownProviderSource& source,
                                                        std::string_view provider_id, std::string address,
                                                        std::string_view reference, std::string_view subpath) {
  // A reference with a leading dash could be read as an option by a git command line, so "-x" is
  // refused, as is "a b". The length 6 must be given because the set begins with a NUL: built from
  // the bare literal, the view would end there and match nothing.
  if (reference.empty() || reference.starts_with('-') ||
      reference.find_first_of(std::string_view("\0\t\n\f\r ", 6)) != std::string_view::npos) {
    return std::unexpected(SourceProviderError("unsafe_content", "invalid Git reference", false));
  }
  ORVANE_TRY(normalized, normalize_source_subpath(subpath));
  SourceObject object;
  object.provider_id = std::string(provider_id);
  object.name = source.name;
  object.configuration_version = 1;
  object.locator = PortableLocator::Remote{std::move(address)};
  object.configuration = nlohmann::json{{"reference", std::string(reference)}, {"subpath", *normalized}};
  return object;
}

namespace restore {

// Takes the array form only with exactly two strings, and the object form only with the two known
// keys. The error is a plain text; restore_history drops it and answers with its general refusal.
std::expected<Locator, std::string> locator_from_json(const nlohmann::json& value) {
  const std::string expected = "invalid type: expected struct Locator";
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::unexpected(expected);
    return Locator{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return std::unexpected(expected);
  // Unknown keys are looked for before absent ones, so {"id":"a","extra":1} is reported for
  // `extra` and not for the lacking `name`.
  for (const auto& [key, _] : value.items()) {
    if (key != "id" && key != "name") return std::unexpected("unknown field `" + key + "`, expected `id` or `name`");
  }
  for (const char* key : {"id", "name"}) {
    const auto it = value.find(key);
    if (it == value.end()) return std::unexpected(base::json_fields::FieldTexts{}.missing(key));
    if (!it->is_string()) return std::unexpected(expected);
  }
  // The const operator[] of nlohmann::json requires the key to exist. The loop above has proved
  // that both keys are there and hold strings.
  return Locator{value["id"].get<std::string>(), value["name"].get<std::string>()};
}

// The order of the checks decides which error the caller sees. The version comes last, so a record
// with version 2 and a key that is not allowed is an invalid configuration, not an unsupported
// version.
std::expected<void, SourceProviderError> definition(const SourceObject& source, std::string_view provider_id,
                                                    const std::vector<std::string>& allowed_keys) {
  if (!snapshot_format::validate_source_object(source)) return std::unexpected(invalid());
  if (source.provider_id != provider_id) return std::unexpected(invalid());
  if (!source.configuration->is_object()) return std::unexpected(invalid());
  // One key outside the list refuses the whole record; it is not dropped silently. The list only
  // limits the keys, so a key that must be present has to be checked by the caller.
  for (const auto& [key, _] : source.configuration->items()) {
    if (std::find(allowed_keys.begin(), allowed_keys.end(), key) == allowed_keys.end()) {
      return std::unexpected(invalid());
    }
  }
  if (source.configuration_version != 1) {
    return std::unexpected(
        SourceProviderError("configuration_version_unsupported", "saved configuration version is not supported", false));
  }
  return {};
}

std::expected<std::string, SourceProviderError> local_root(const SourceObject& source, std::string_view home,
                                                           std::optional<std::string_view> chosen_location) {
  std::string root;
  const auto& locator = source.locator.value;
  // Only these two forms name a folder. The test comes before the chosen location is used, so a
  // remote or provider resource cannot be turned into a local source by choosing a folder for it.
  const bool mappable = std::holds_alternative<PortableLocator::HomeRelative>(locator) ||
                        std::holds_alternative<PortableLocator::OriginalAbsolute>(locator);
  if (!mappable) return std::unexpected(invalid());
  // A chosen location wins over both recorded forms and also skips the platform test below. That
  // is how a path recorded on a foreign platform can be restored after
  // "source_path_mapping_required".
  if (chosen_location) {
    root = std::string(*chosen_location);
  } else if (const auto* relative = std::get_if<PortableLocator::HomeRelative>(&locator)) {
    root = join_home(home, relative->path);
  } else {
    const auto& absolute = std::get<PortableLocator::OriginalAbsolute>(locator);
    if (!source_contracts::is_local_platform(absolute.platform)) {
      return std::unexpected(
          SourceProviderError("source_path_mapping_required", "choose a device location for this saved source", false));
    }
    root = absolute.path;
  }
  // Applies to the result of all three branches, so a recorded path or a joined home path must
  // meet the same rules as a chosen one. "work/src" is refused for not being absolute and
  // "/work/../src" for its parent part. Whether the folder exists is not looked at here.
  if (!root.starts_with('/') || base::has_parent_part(root) || !detail::is_valid_utf8(root) ||
      base::has_control_character(root)) {
    return std::unexpected(invalid_mapping());
  }
  return root;
}

std::expected<RestoredSourceConfiguration, SourceProviderError> local_state(
    const SourceObject& source, std::string_view home, std::optional<std::string_view> chosen_location) {
  ORVANE_TRY(root, local_root(source, home, chosen_location));
  RestoredSourceConfiguration restored;
  restored.provider_key = *root;
  restored.locator = *root;
  restored.provider_state = nlohmann::json{{"version", 1}};
  restored.metadata = source.configuration->is_object() ? *source.configuration : nlohmann::json::object();
  // Written after the configuration is copied, so the metadata holds version 1 whatever the copy
  // contained.
  restored.metadata["version"] = 1;
  return restored;
}

std::expected<RestoredSourceConfiguration, SourceProviderError> restore_agent(
    const SourceObject& source, std::string_view home, std::optional<std::string_view> chosen_location) {
  // Must run first: it proves that the configuration is an object, which the lookups below rely
  // on.
  ORVANE_TRY_VOID(definition(source, "agent-filesystem", {"agentId", "agentSourceKind"}));
  const nlohmann::json& configuration = *source.configuration;
  const auto kind = configuration.find("agentSourceKind");
  if (kind == configuration.end() || !kind->is_string()) return std::unexpected(invalid());
  const auto agent = configuration.find("agentId");
  // get_ref throws when the stored type differs, so the is_string test above has to stay in front
  // of it.
  const std::string& kind_text = kind->get_ref<const std::string&>();
  // These three kinds belong to one agent and need a usable agentId. A "shared" source belongs to
  // none, so {"agentSourceKind":"shared","agentId":"x"} is refused, and so is a kind not named
  // here.
  if (kind_text == "user" || kind_text == "official_plugin" || kind_text == "system") {
    if (agent == configuration.end() || !agent->is_string()) return std::unexpected(invalid());
    const std::string& id = agent->get_ref<const std::string&>();
    if (base::is_blank(id) || base::has_control_character(id)) return std::unexpected(invalid());
  } else if (kind_text == "shared") {
    if (agent != configuration.end()) return std::unexpected(invalid());
  } else {
    return std::unexpected(invalid());
  }
  return local_state(source, home, chosen_location);
}

std::expected<RestoredSourceConfiguration, SourceProviderError> restore_history(
    const SourceObject& source, std::string_view home, std::optional<std::string_view> chosen_location) {
  ORVANE_TRY_VOID(definition(source, "project-history", {"locators"}));
  // The key may be absent and the list may be empty; only a list that is present is checked, entry
  // by entry.
  if (const auto locators = source.configuration->find("locators"); locators != source.configuration->end()) {
    if (!locators->is_array()) return std::unexpected(invalid());
    std::set<std::string> ids;
    for (const auto& value : *locators) {
      auto locator = locator_from_json(value);
      if (!locator) return std::unexpected(invalid());
      if (base::is_blank(locator->id) || base::is_blank(locator->name)) {
        return std::unexpected(invalid());
      }
      // insert reports false for an id already seen, so [["a","A"],["a","B"]] is refused. Two
      // entries may share a name.
      if (!ids.insert(locator->id).second) return std::unexpected(invalid());
    }
  }
  return local_state(source, home, chosen_location);
}

std::expected<std::string, SourceProviderError> device_locator(const SourceObject& source, std::string_view home,
                                                               std::optional<std::string_view> chosen_location) {
  // A remote's address holds on every device, so there is nothing to map, and a chosen location
  // given with it is an error and not ignored.
  if (const auto* remote_locator = std::get_if<PortableLocator::Remote>(&source.locator.value)) {
    if (chosen_location) return std::unexpected(invalid());
    return remote_locator->address;
  }
  if (std::holds_alternative<PortableLocator::ProviderResource>(source.locator.value)) return std::unexpected(invalid());
  return local_root(source, home, chosen_location);
}

}  // namespace restore
}  // namespace orvane::source_providers::portable
