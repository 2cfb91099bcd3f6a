#pragma once
// How a source provider describes itself: identity and names, whether it is usable now, how its
// sources are found and refreshed, which management features it offers, what the add-source
// form asks for, and the text-table keys and hints with which the front end presents it.
// Data only; descriptors are copied freely.
//
// JSON: camelCase keys, snake_case enumeration texts, keys in declaration order. Readers refuse
// a repeated key (text readers go through the strict reader; value readers expect a value that
// came from it), ignore unknown keys, and refuse an enumeration text that is not listed with an
// "unknown variant" message naming the accepted texts. Reading does not validate the `id` text:
// callers that take a descriptor from outside check it with `SourceProviderId::create`. Reader
// failures are `base::Error` values with the code "invalid_provider_descriptor" (or
// "invalid_json" / "metadata_too_large" for text that is not one strict JSON document).

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"

namespace orvane::source_contracts {

inline constexpr std::string_view invalid_provider_descriptor_code = "invalid_provider_descriptor";

enum class SourceInputFieldKind : std::uint8_t { Text, Url, Select, Boolean };
enum class SourceInputFieldCardinality : std::uint8_t { Single, Multiple };
// "provider" is for built-in providers that find their own sources; a descriptor read from an
// extension may only say "enumerated" or "configured".
enum class SourceDiscoveryMode : std::uint8_t { Enumerated, Configured, Provider };
// Discovery requests a provider accepts: everything it can find, or under one directory.
enum class SourceDiscoveryScope : std::uint8_t { All, Directory };
// "provider": a refresh may cover all saved sources at once; "source": one targeted source.
enum class SourceRefreshScope : std::uint8_t { Provider, Source };
enum class EmptySourceVisibility : std::uint8_t { Hidden, HiddenAlways, Visible };
// Each gates one optional provider operation: prepare_directory, description_readme,
// browser_address and member_versions.
enum class SourceManagementCapability : std::uint8_t { LocalDirectory, DescriptionInput, RemoteAddress, MemberVersions };

// JSON texts.
std::string_view to_text(SourceInputFieldKind value);
std::string_view to_text(SourceInputFieldCardinality value);
std::string_view to_text(SourceDiscoveryMode value);
std::string_view to_text(SourceDiscoveryScope value);
std::string_view to_text(SourceRefreshScope value);
std::string_view to_text(EmptySourceVisibility value);
std::string_view to_text(SourceManagementCapability value);

// The names under which discovery's messages show a member ("All", "Provider", "LocalDirectory").
std::string_view message_name(SourceDiscoveryScope value);
std::string_view message_name(SourceRefreshScope value);
std::string_view message_name(SourceManagementCapability value);

struct SourceInputOption {
  std::string value;
  std::string label;
  std::optional<std::string> label_key;
  friend bool operator==(const SourceInputOption&, const SourceInputOption&) = default;
};

// One input of the add form; the user's values reach the provider's add as key -> text.
struct SourceInputField {
  std::string key;
  std::string label;
  std::optional<std::string> label_key;
  SourceInputFieldKind kind = SourceInputFieldKind::Text;
  SourceInputFieldCardinality cardinality = SourceInputFieldCardinality::Single;
  bool required = false;
  std::optional<std::string> default_value;
  std::vector<SourceInputOption> options;
  friend bool operator==(const SourceInputField&, const SourceInputField&) = default;
};

struct SourceInputForm {
  std::vector<SourceInputField> fields;
  friend bool operator==(const SourceInputForm&, const SourceInputForm&) = default;
};

// Text-table keys and placement hints of one provider.
struct SourcePresentation {
  std::optional<std::string> icon;
  std::optional<std::string> note_key;
  std::optional<std::string> refresh_label_key;
  std::optional<std::string> refresh_all_label_key;
  std::optional<std::string> refresh_description_key;
  std::optional<std::string> add_label_key;
  std::optional<std::string> add_description_key;
  bool refresh_all_sources = false;
  std::optional<std::string> discover_all_label_key;
  std::optional<std::string> discover_directory_label_key;
  EmptySourceVisibility empty_source_visibility = EmptySourceVisibility::Hidden;
  friend bool operator==(const SourcePresentation&, const SourcePresentation&) = default;
};

// Whether the provider can be used now. Management operations of an unavailable provider are
// refused with its code and message before the provider is called.
struct SourceProviderAvailability {
  struct Available {
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct Unavailable {
    std::string code;
    std::string message;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };

  std::variant<Available, Unavailable> state;

  static SourceProviderAvailability available() { return {Available{}}; }
  static SourceProviderAvailability unavailable(std::string code, std::string message) {
    return {Unavailable{std::move(code), std::move(message)}};
  }
  bool is_available() const { return std::holds_alternative<Available>(state); }
  const Unavailable* unavailability() const { return std::get_if<Unavailable>(&state); }

  friend bool operator==(const SourceProviderAvailability&, const SourceProviderAvailability&) = default;
};

struct SourceProviderDescriptor {
  // Ordered by declaration order, each member at most once.
  std::optional<std::set<SourceManagementCapability>> management_capabilities;
  std::optional<SourcePresentation> presentation;
  SourceProviderId id;
  std::string display_name;
  std::optional<std::string> display_name_key;
  bool tab_visible = true;
  std::uint16_t tab_order = 0;
  std::optional<std::string> display_group;
  SourceProviderAvailability availability;
  SourceDiscoveryMode discovery_mode = SourceDiscoveryMode::Enumerated;
  std::vector<SourceDiscoveryScope> discovery_scopes;
  std::vector<SourceRefreshScope> refresh_scopes;
  bool removable = false;
  std::vector<content_contracts::ContentKind> supported_kinds;
  std::optional<SourceInputForm> add_form;

  bool has_capability(SourceManagementCapability capability) const {
    return management_capabilities && management_capabilities->contains(capability);
  }
  bool has_discovery_scope(SourceDiscoveryScope scope) const;
  bool has_refresh_scope(SourceRefreshScope scope) const;

  friend bool operator==(const SourceProviderDescriptor&, const SourceProviderDescriptor&) = default;
};

nlohmann::ordered_json to_json(const SourceInputOption& option);
nlohmann::ordered_json to_json(const SourceInputField& field);
nlohmann::ordered_json to_json(const SourceInputForm& form);
nlohmann::ordered_json to_json(const SourcePresentation& presentation);
nlohmann::ordered_json to_json(const SourceProviderAvailability& availability);
nlohmann::ordered_json to_json(const SourceProviderDescriptor& descriptor);
// Compact text of the descriptor.
std::string write_source_provider_descriptor(const SourceProviderDescriptor& descriptor);

std::expected<SourceProviderDescriptor, base::Error> read_source_provider_descriptor(std::string_view text);
std::expected<SourceProviderDescriptor, base::Error> source_provider_descriptor_from_json(const nlohmann::json& value);
std::expected<SourcePresentation, base::Error> source_presentation_from_json(const nlohmann::json& value);
std::expected<SourceInputForm, base::Error> source_input_form_from_json(const nlohmann::json& value);
std::expected<SourceInputField, base::Error> source_input_field_from_json(const nlohmann::json& value);
std::expected<SourceInputOption, base::Error> source_input_option_from_json(const nlohmann::json& value);
std::expected<SourceProviderAvailability, base::Error> source_provider_availability_from_json(
    const nlohmann::json& value);
std::expected<SourceManagementCapability, base::Error> source_management_capability_from_json(
    const nlohmann::json& value);
// Accepts only "enumerated" and "configured".
std::expected<SourceDiscoveryMode, base::Error> source_discovery_mode_from_json(const nlohmann::json& value);
std::expected<SourceDiscoveryScope, base::Error> source_discovery_scope_from_json(const nlohmann::json& value);
std::expected<SourceRefreshScope, base::Error> source_refresh_scope_from_json(const nlohmann::json& value);
std::expected<SourceInputFieldKind, base::Error> source_input_field_kind_from_json(const nlohmann::json& value);
std::expected<SourceInputFieldCardinality, base::Error> source_input_field_cardinality_from_json(
    const nlohmann::json& value);
std::expected<EmptySourceVisibility, base::Error> empty_source_visibility_from_json(const nlohmann::json& value);

}  // namespace orvane::source_contracts
