#pragma once
// The device-independent form of a saved source: where it lives (a portable locator) and the
// provider's other settings. An account snapshot stores it per source (`source.json`), the state
// database keeps it beside each source, and providers turn it back into a local source.
// Plain values; copies are deep.
//
// JSON: camelCase keys, every key always written. The compact text form and the value form
// carry the same keys and values; readers refuse unknown, missing and repeated keys at every
// level. Reader failures are `base::Error` values: "invalid_json" / "metadata_too_large" for
// text that is not one strict JSON document, "invalid_source_configuration" for a document that
// breaks the record's rules (the message names the key at fault).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_value.hpp"

namespace orvane::source_contracts {

inline constexpr std::string_view invalid_source_configuration_code = "invalid_source_configuration";

// The platform name this build writes into `OriginalAbsolute` locators.
inline constexpr std::string_view portable_platform = "linux";
// Platforms whose absolute paths this device can use as they stand ("macos" and "linux": a
// snapshot made on a Mac still reads).
bool is_local_platform(std::string_view platform);

// Where a source lives, in a form that means the same on another device.
struct PortableLocator {
  // Inside the home directory: the path relative to it, components joined by "/" ("" is the
  // home directory itself). Producers keep it free of "..", leading and trailing "/".
  struct HomeRelative {
    std::string path;
    friend bool operator==(const HomeRelative&, const HomeRelative&) = default;
  };
  // Outside the home directory: the absolute path on the original device and its platform.
  struct OriginalAbsolute {
    std::string platform;
    std::string path;
    friend bool operator==(const OriginalAbsolute&, const OriginalAbsolute&) = default;
  };
  // A network address any device can reach (for git sources, the repository URL).
  struct Remote {
    std::string address;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  // A key only the provider itself resolves.
  struct ProviderResource {
    std::string key;
    friend bool operator==(const ProviderResource&, const ProviderResource&) = default;
  };

  std::variant<HomeRelative, OriginalAbsolute, Remote, ProviderResource> value;

  PortableLocator() = default;
  PortableLocator(HomeRelative v) : value(std::move(v)) {}          // NOLINT: implicit on purpose
  PortableLocator(OriginalAbsolute v) : value(std::move(v)) {}      // NOLINT
  PortableLocator(Remote v) : value(std::move(v)) {}                // NOLINT
  PortableLocator(ProviderResource v) : value(std::move(v)) {}      // NOLINT

  // "homeRelative", "originalAbsolute", "remote" or "providerResource".
  std::string_view type() const;

  friend bool operator==(const PortableLocator&, const PortableLocator&) = default;
};

struct SourceObject;

// A source's saved configuration without its device: version of the provider's format, locator,
// and the provider's other settings (a JSON object; its keys are kept in byte order).
struct PortableSourceConfiguration {
  std::uint32_t configuration_version = 0;
  PortableLocator locator;
  base::JsonValue configuration = base::JsonValue::object();

  // The source object with this configuration, the given provider id and name.
  SourceObject source_object(std::string provider_id, std::string name) const&;
  SourceObject source_object(std::string provider_id, std::string name) &&;

  friend bool operator==(const PortableSourceConfiguration&, const PortableSourceConfiguration&) = default;
};

// A source as an account snapshot stores it. The provider id is not validated here (snapshot
// validation does that).
struct SourceObject {
  std::string provider_id;
  std::string name;
  std::uint32_t configuration_version = 0;
  PortableLocator locator;
  base::JsonValue configuration = base::JsonValue::object();

  // Drops provider id and name.
  PortableSourceConfiguration portable_configuration() const;

  friend bool operator==(const SourceObject&, const SourceObject&) = default;
};

// Value forms: {"type":...,<fields>}, {"configurationVersion","locator","configuration"} and
// {"providerId","name","configurationVersion","locator","configuration"}, keys in that order.
nlohmann::ordered_json to_json(const PortableLocator& locator);
nlohmann::ordered_json to_json(const PortableSourceConfiguration& configuration);
nlohmann::ordered_json to_json(const SourceObject& source);

// Compact text forms (no whitespace), the same keys and values in the same order.
std::string write_portable_locator(const PortableLocator& locator);
std::string write_portable_source_configuration(const PortableSourceConfiguration& configuration);
std::string write_source_object(const SourceObject& source);

// Readers of text use the strict JSON reader (repeated keys, non-finite numbers, 1 MiB).
std::expected<PortableLocator, base::Error> read_portable_locator(std::string_view text);
std::expected<PortableSourceConfiguration, base::Error> read_portable_source_configuration(std::string_view text);
std::expected<SourceObject, base::Error> read_source_object(std::string_view text);

// Readers of a value that the caller already read strictly.
std::expected<PortableLocator, base::Error> portable_locator_from_json(const nlohmann::json& value);
std::expected<PortableSourceConfiguration, base::Error> portable_source_configuration_from_json(
    const nlohmann::json& value);
std::expected<SourceObject, base::Error> source_object_from_json(const nlohmann::json& value);

}  // namespace orvane::source_contracts
