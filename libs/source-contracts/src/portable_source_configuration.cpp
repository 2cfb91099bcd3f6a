/*
 * Converts portable locators, portable source configurations and source objects to JSON text and
 * back. Writing builds an ordered object, so the keys come out in the order of the assignments,
 * and then makes compact text of it. Reading parses the text strictly, checks the shape, refuses
 * unknown keys and then takes the fields one at a time, stopping at the first failure. The two
 * larger records share the helpers for version, locator and configuration, so these fields follow
 * the same rules in both.
 */
#include "orvane/source-contracts/portable_source_configuration.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::source_contracts {

namespace {

using base::json_fields::Json;
using base::json_fields::backticked;
using base::json_fields::refuse;
using Ordered = nlohmann::ordered_json;
// Passed to each field check below, so shape errors from the three records carry one code.
constexpr std::string_view configuration_code = invalid_source_configuration_code;

template <typename T>
using Read = std::expected<T, base::Error>;

Read<std::string> string_field(const Json& object, std::string_view key) {
  return base::json_fields::require_string(object, key, configuration_code);
}

// The limit is the largest 32-bit unsigned value, which is why the narrowing cast cannot lose
// digits.
Read<std::uint32_t> version_field(const Json& object) {
  ORVANE_TRY(value, base::json_fields::require_field(object, "configurationVersion", configuration_code));
  ORVANE_TRY(number, base::json_fields::read_unsigned(**value, "configurationVersion", 4'294'967'295ULL, configuration_code));
  return static_cast<std::uint32_t>(*number);
}

// Returns a copy of the field, so the result does not depend on the parsed document staying alive.
// Arrays, strings and null are refused; an empty object passes.
Read<Json> configuration_field(const Json& object) {
  ORVANE_TRY(value, base::json_fields::require_field(object, "configuration", configuration_code));
  if (!(*value)->is_object()) return refuse(configuration_code, "invalid type for `configuration`: expected an object");
  return **value;
}

Read<PortableLocator> locator_field(const Json& object) {
  ORVANE_TRY(value, base::json_fields::require_field(object, "locator", configuration_code));
  return portable_locator_from_json(**value);
}

// Takes the return type of the parser it is given, so a syntax error from the strict parse and a
// field error from `parse` reach the caller in the same form.
template <typename Parse>
auto read_text(std::string_view text, Parse parse) -> decltype(parse(Json{})) {
  ORVANE_TRY(value, base::strict_json(text));
  return parse(*value);
}

}  // namespace

bool is_local_platform(std::string_view platform) { return platform == "macos" || platform == "linux"; }

// The cases follow the order of the alternatives in the variant. Reordering them without changing
// this switch would write the wrong type name, and the reader chooses its branch by that name.
std::string_view PortableLocator::type() const {
  switch (value.index()) {
    case 0: return "homeRelative";
    case 1: return "originalAbsolute";
    case 2: return "remote";
    default: return "providerResource";
  }
}

// Called on an lvalue: the members are copied, so this configuration can be used again afterwards.
SourceObject PortableSourceConfiguration::source_object(std::string provider_id, std::string name) const& {
  return SourceObject{std::move(provider_id), std::move(name), configuration_version, locator, configuration};
}

// Called on an rvalue: locator and configuration are moved out, so the object must not be relied
// on for them afterwards. The two parameters are taken by value and moved in both overloads.
SourceObject PortableSourceConfiguration::source_object(std::string provider_id, std::string name) && {
  return SourceObject{std::move(provider_id), std::move(name), configuration_version, std::move(locator),
                      std::move(configuration)};
}

// Drops the provider id and name and keeps the three members that `source_object` would combine
// with them again.
PortableSourceConfiguration SourceObject::portable_configuration() const {
  return PortableSourceConfiguration{configuration_version, locator, configuration};
}

Ordered to_json(const PortableLocator& locator) {
  Ordered object = Ordered::object();
  // Set first so that the type leads the written object, ahead of the fields that depend on it.
  object["type"] = locator.type();
  std::visit(
      [&object](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PortableLocator::HomeRelative>) {
          object["path"] = v.path;
        } else if constexpr (std::is_same_v<T, PortableLocator::OriginalAbsolute>) {
          object["platform"] = v.platform;
          object["path"] = v.path;
        } else if constexpr (std::is_same_v<T, PortableLocator::Remote>) {
          // The final branch takes whatever alternative is left, at present the provider resource.
          // A new alternative needs its own branch here, a name in `type()` and a case in the
          // reader.
          object["address"] = v.address;
        } else {
          object["key"] = v.key;
        }
      },
      locator.value);
  return object;
}

Ordered to_json(const PortableSourceConfiguration& configuration) {
  Ordered object = Ordered::object();
  object["configurationVersion"] = configuration.configuration_version;
  object["locator"] = to_json(configuration.locator);
  // nlohmann::json keeps object keys in byte order, which is the order this record promises.
  object["configuration"] = base::json_fields::ordered_copy(*configuration.configuration);
  return object;
}

Ordered to_json(const SourceObject& source) {
  Ordered object = Ordered::object();
  object["providerId"] = source.provider_id;
  object["name"] = source.name;
  object["configurationVersion"] = source.configuration_version;
  object["locator"] = to_json(source.locator);
  // Goes through the same ordered copy as the portable configuration, so the same settings are
  // written in the same key order in both records.
  object["configuration"] = base::json_fields::ordered_copy(*source.configuration);
  return object;
}

std::string write_portable_locator(const PortableLocator& locator) { return base::json_fields::compact_text(to_json(locator)); }
std::string write_portable_source_configuration(const PortableSourceConfiguration& configuration) {
  return base::json_fields::compact_text(to_json(configuration));
}
std::string write_source_object(const SourceObject& source) { return base::json_fields::compact_text(to_json(source)); }

Read<PortableLocator> portable_locator_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a portable locator", configuration_code));
  // The type has to be known before unknown keys can be judged, because each type allows its own
  // set. With type "remote", for instance, a "path" key is refused although "homeRelative"
  // requires it.
  ORVANE_TRY(type, string_field(value, "type"));
  if (*type == "homeRelative") {
    ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"type", "path"}, configuration_code));
    ORVANE_TRY(path, string_field(value, "path"));
    return PortableLocator::HomeRelative{std::move(*path)};
  }
  if (*type == "originalAbsolute") {
    ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"type", "platform", "path"}, configuration_code));
    ORVANE_TRY(platform, string_field(value, "platform"));
    ORVANE_TRY(path, string_field(value, "path"));
    return PortableLocator::OriginalAbsolute{std::move(*platform), std::move(*path)};
  }
  if (*type == "remote") {
    ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"type", "address"}, configuration_code));
    ORVANE_TRY(address, string_field(value, "address"));
    return PortableLocator::Remote{std::move(*address)};
  }
  if (*type == "providerResource") {
    ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"type", "key"}, configuration_code));
    ORVANE_TRY(key, string_field(value, "key"));
    return PortableLocator::ProviderResource{std::move(*key)};
  }
  // The fixed list must be kept in step with the branches above and with the names from `type()`.
  return refuse(configuration_code, "unknown variant " + backticked(*type) +
                          ", expected one of `homeRelative`, `originalAbsolute`, `remote`, `providerResource`");
}

Read<PortableSourceConfiguration> portable_source_configuration_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a portable source configuration", configuration_code));
  // Runs before the fields are read, so a record with both a stray key and a missing one reports
  // the stray key.
  ORVANE_TRY_VOID(
      base::json_fields::refuse_unknown_keys(value, {"configurationVersion", "locator", "configuration"}, configuration_code));
  ORVANE_TRY(version, version_field(value));
  ORVANE_TRY(locator, locator_field(value));
  ORVANE_TRY(configuration, configuration_field(value));
  return PortableSourceConfiguration{*version, std::move(*locator), std::move(*configuration)};
}

Read<SourceObject> source_object_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a source object", configuration_code));
  ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(
          value, {"providerId", "name", "configurationVersion", "locator", "configuration"}, configuration_code));
  // Each value lands in a local first, and the record is built only when all five have been read,
  // so a failure never yields a half-filled source object.
  ORVANE_TRY(provider_id, string_field(value, "providerId"));
  ORVANE_TRY(name, string_field(value, "name"));
  ORVANE_TRY(version, version_field(value));
  ORVANE_TRY(locator, locator_field(value));
  ORVANE_TRY(configuration, configuration_field(value));
  return SourceObject{std::move(*provider_id), std::move(*name), *version, std::move(*locator),
                      std::move(*configuration)};
}

Read<PortableLocator> read_portable_locator(std::string_view text) {
  return read_text(text, portable_locator_from_json);
}
Read<PortableSourceConfiguration> read_portable_source_configuration(std::string_view text) {
  return read_text(text, portable_source_configuration_from_json);
}
Read<SourceObject> read_source_object(std::string_view text) { return read_text(text, source_object_from_json); }

}  // namespace orvane::source_contracts
