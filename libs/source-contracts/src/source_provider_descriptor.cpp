/*
 * Converts provider descriptors, with their input forms, presentation and availability, to JSON
 * and back, and holds the text tables for their enumerations. The same tables serve writing and
 * reading, so a text has one spelling in both directions. Writers set keys in a fixed order and
 * leave out some optional values. Readers look fields up by name, pass over keys they do not know
 * and return the first error they meet. The larger readers are built from the smaller ones, with
 * `list_of` running an element reader over an array.
 */
#include "orvane/source-contracts/source_provider_descriptor.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/enum_text.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"

namespace orvane::source_contracts {

namespace {

using base::json_fields::Json;
using Ordered = nlohmann::ordered_json;
// Used for every refusal made here, so a caller sees one code whichever nested record was at
// fault.
constexpr std::string_view descriptor_code = invalid_provider_descriptor_code;

template <typename T>
using Read = std::expected<T, base::Error>;

// The position of a text is the numeric value of its enumerator, in this table and in those below.
// A new enumerator needs its text at the same position, or both writing and reading go wrong.
constexpr std::array<std::string_view, 4> field_kind_texts = {"text", "url", "select", "boolean"};
constexpr std::array<std::string_view, 2> cardinality_texts = {"single", "multiple"};
// The order matters twice here: the reader accepts only the first two entries, so the withheld
// "provider" has to stay behind them.
constexpr std::array<std::string_view, 3> discovery_mode_texts = {"enumerated", "configured", "provider"};
constexpr std::array<std::string_view, 2> discovery_scope_texts = {"all", "directory"};
constexpr std::array<std::string_view, 2> refresh_scope_texts = {"provider", "source"};
constexpr std::array<std::string_view, 3> visibility_texts = {"hidden", "hidden_always", "visible"};
constexpr std::array<std::string_view, 4> capability_texts = {"local_directory", "description_input",
                                                              "remote_address", "member_versions"};

// Reads one enumeration text among the first `accepted` entries of `texts`.
template <typename Enum, std::size_t N>
Read<Enum> enum_from_json(const Json& value, std::string_view key, const std::array<std::string_view, N>& texts,
                          std::size_t accepted = N) {
  // Numbers are refused too; an enumeration is never read from its numeric value.
  if (!value.is_string()) {
    return base::json_fields::refuse(descriptor_code, base::json_fields::FieldTexts{}.invalid_type(key, "a string"));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (auto member = base::enum_from_text<Enum>(texts, text, accepted)) return *member;
  std::string list;
  // Lists only the accepted entries, so a withheld text is not offered as a choice. For the
  // refresh scopes the message ends in "expected one of `provider`, `source`".
  for (std::size_t i = 0; i < accepted; ++i) list += (i == 0 ? "" : ", ") + base::json_fields::backticked(texts[i]);
  return base::json_fields::refuse(descriptor_code, "unknown variant " + base::json_fields::backticked(text) + ", expected one of " + list);
}

// Gives a pointer to the field and not a copy. Callers therefore dereference twice, once for the
// expected and once for the pointer, and must keep `object` alive meanwhile.
Read<const Json*> required(const Json& object, std::string_view key) { return base::json_fields::require_field(object, key, descriptor_code); }

Read<std::string> required_text(const Json& object, std::string_view key) {
  return base::json_fields::require_string(object, key, descriptor_code);
}

Read<bool> required_bool(const Json& object, std::string_view key) {
  return base::json_fields::require_bool(object, key, descriptor_code);
}

// Absent or null: nothing.
Read<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  const Json* value = base::json_fields::find_field(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  ORVANE_TRY(text, base::json_fields::read_string(*value, key, descriptor_code));
  return std::optional<std::string>(std::move(*text));
}

// Reads an array through `reader`, keeping order and duplicates. The first bad element fails the
// whole list, and an empty array gives an empty list. `key` serves only the message for a value
// that is not an array; the reader words its own errors.
template <typename T, typename Reader>
Read<std::vector<T>> list_of(const Json& value, std::string_view key, Reader reader) {
  if (!value.is_array()) return base::json_fields::refuse(descriptor_code, base::json_fields::FieldTexts{}.invalid_type(key, "an array"));
  std::vector<T> list;
  for (const Json& element : value) {
    ORVANE_TRY(read, reader(element));
    list.push_back(std::move(*read));
  }
  return list;
}

Read<content_contracts::ContentKind> content_kind_from_json(const Json& value) {
  constexpr std::array<std::string_view, 1> kind_texts = {"skill"};
  // Used only as a check, with `int` standing in for the enumeration, because the table here has a
  // single entry. The result is fixed below, so a second kind needs both a new text and a real
  // mapping.
  ORVANE_TRY_VOID(enum_from_json<int>(value, "supportedKinds", kind_texts));
  return content_contracts::ContentKind::Skill;
}

// Leaves the key out when there is no value, which `optional_text` reads back as nothing. A
// present but empty string is still written, so the two cases stay apart.
void put_optional(Ordered& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object[std::string(key)] = *value;
}

}  // namespace

// This and the overloads below index their table without a bounds check, so the value must be a
// declared enumerator with a text at its position.
std::string_view to_text(SourceInputFieldKind value) { return field_kind_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SourceInputFieldCardinality value) { return cardinality_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SourceDiscoveryMode value) { return discovery_mode_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SourceDiscoveryScope value) { return discovery_scope_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SourceRefreshScope value) { return refresh_scope_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(EmptySourceVisibility value) { return visibility_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SourceManagementCapability value) { return capability_texts[static_cast<std::size_t>(value)]; }

// These names are for messages and differ from the JSON texts: the scope written as "all" is "All"
// here. Any value other than `All` gives "Directory", so a third scope would need its own case.
std::string_view message_name(SourceDiscoveryScope value) {
  return value == SourceDiscoveryScope::All ? "All" : "Directory";
}
std::string_view message_name(SourceRefreshScope value) {
  return value == SourceRefreshScope::Provider ? "Provider" : "Source";
}
std::string_view message_name(SourceManagementCapability value) {
  // Follows the same order as `capability_texts`, and the two must be extended together.
  constexpr std::array<std::string_view, 4> names = {"LocalDirectory", "DescriptionInput", "RemoteAddress",
                                                     "MemberVersions"};
  return names[static_cast<std::size_t>(value)];
}

// An empty list supports no scope, so the answer is then false.
bool SourceProviderDescriptor::has_discovery_scope(SourceDiscoveryScope scope) const {
  return std::ranges::find(discovery_scopes, scope) != discovery_scopes.end();
}
bool SourceProviderDescriptor::has_refresh_scope(SourceRefreshScope scope) const {
  return std::ranges::find(refresh_scopes, scope) != refresh_scopes.end();
}

Ordered to_json(const SourceInputOption& option) {
  Ordered object = Ordered::object();
  object["value"] = option.value;
  object["label"] = option.label;
  put_optional(object, "labelKey", option.label_key);
  return object;
}

Ordered to_json(const SourceInputField& field) {
  Ordered object = Ordered::object();
  object["key"] = field.key;
  object["label"] = field.label;
  put_optional(object, "labelKey", field.label_key);
  object["kind"] = to_text(field.kind);
  // Written only when it differs from `Single`. A reader that finds no key leaves the member at
  // the default of `SourceInputField`, so that default and this condition belong together.
  if (field.cardinality != SourceInputFieldCardinality::Single) object["cardinality"] = to_text(field.cardinality);
  object["required"] = field.required;
  // Written as null when there is no default, unlike the label key, which is left out. The reader
  // takes both forms as no value.
  object["defaultValue"] = field.default_value ? Ordered(*field.default_value) : Ordered(nullptr);
  Ordered options = Ordered::array();
  for (const auto& option : field.options) options.push_back(to_json(option));
  // Written even when empty, because `source_input_field_from_json` requires the key.
  object["options"] = std::move(options);
  return object;
}

Ordered to_json(const SourceInputForm& form) {
  Ordered fields = Ordered::array();
  for (const auto& field : form.fields) fields.push_back(to_json(field));
  Ordered object = Ordered::object();
  object["fields"] = std::move(fields);
  return object;
}

Ordered to_json(const SourcePresentation& presentation) {
  Ordered object = Ordered::object();
  put_optional(object, "icon", presentation.icon);
  put_optional(object, "noteKey", presentation.note_key);
  put_optional(object, "refreshLabelKey", presentation.refresh_label_key);
  put_optional(object, "refreshAllLabelKey", presentation.refresh_all_label_key);
  put_optional(object, "refreshDescriptionKey", presentation.refresh_description_key);
  put_optional(object, "addLabelKey", presentation.add_label_key);
  put_optional(object, "addDescriptionKey", presentation.add_description_key);
  object["refreshAllSources"] = presentation.refresh_all_sources;
  put_optional(object, "discoverAllLabelKey", presentation.discover_all_label_key);
  put_optional(object, "discoverDirectoryLabelKey", presentation.discover_directory_label_key);
  // The hidden state is implied by a missing key, so only the other two values are written.
  if (presentation.empty_source_visibility != EmptySourceVisibility::Hidden) {
    object["emptySourceVisibility"] = to_text(presentation.empty_source_visibility);
  }
  return object;
}

Ordered to_json(const SourceProviderAvailability& availability) {
  Ordered object = Ordered::object();
  // A null pointer stands for available; the code and message exist only in the other state.
  if (const auto* unavailable = availability.unavailability()) {
    object["state"] = "unavailable";
    object["code"] = unavailable->code;
    object["message"] = unavailable->message;
  } else {
    object["state"] = "available";
  }
  return object;
}

Ordered to_json(const SourceProviderDescriptor& descriptor) {
  Ordered object = Ordered::object();
  // A missing set and an empty one are different: the first leaves the key out, the second writes
  // an empty array, and the reader restores that difference.
  if (descriptor.management_capabilities) {
    Ordered capabilities = Ordered::array();
    for (auto capability : *descriptor.management_capabilities) capabilities.push_back(to_text(capability));
    object["managementCapabilities"] = std::move(capabilities);
  }
  if (descriptor.presentation) object["presentation"] = to_json(*descriptor.presentation);
  // Written after the two optional entries, so "id" is the first key only when both of those are
  // absent.
  object["id"] = descriptor.id.text();
  object["displayName"] = descriptor.display_name;
  put_optional(object, "displayNameKey", descriptor.display_name_key);
  object["tabVisible"] = descriptor.tab_visible;
  object["tabOrder"] = descriptor.tab_order;
  put_optional(object, "displayGroup", descriptor.display_group);
  object["availability"] = to_json(descriptor.availability);
  object["discoveryMode"] = to_text(descriptor.discovery_mode);
  // Left out when empty, while the refresh scopes below are written in any case. This matches the
  // reader, which treats the first as optional and requires the second.
  if (!descriptor.discovery_scopes.empty()) {
    Ordered scopes = Ordered::array();
    for (auto scope : descriptor.discovery_scopes) scopes.push_back(to_text(scope));
    object["discoveryScopes"] = std::move(scopes);
  }
  Ordered refresh = Ordered::array();
  for (auto scope : descriptor.refresh_scopes) refresh.push_back(to_text(scope));
  object["refreshScopes"] = std::move(refresh);
  object["removable"] = descriptor.removable;
  Ordered kinds = Ordered::array();
  // Writes one "skill" per entry without looking at its value, which holds as long as that is the
  // one kind the reader can produce.
  for (std::size_t i = 0; i < descriptor.supported_kinds.size(); ++i) kinds.push_back("skill");
  object["supportedKinds"] = std::move(kinds);
  // The key is kept with null when there is no form, and the reader takes null and a missing key
  // alike.
  object["addForm"] = descriptor.add_form ? to_json(*descriptor.add_form) : Ordered(nullptr);
  return object;
}

std::string write_source_provider_descriptor(const SourceProviderDescriptor& descriptor) {
  return base::json_fields::compact_text(to_json(descriptor));
}

Read<SourceInputFieldKind> source_input_field_kind_from_json(const Json& value) {
  return enum_from_json<SourceInputFieldKind>(value, "kind", field_kind_texts);
}
Read<SourceInputFieldCardinality> source_input_field_cardinality_from_json(const Json& value) {
  return enum_from_json<SourceInputFieldCardinality>(value, "cardinality", cardinality_texts);
}
// The last argument limits the choice to "enumerated" and "configured". The limit applies to
// reading alone, since `to_text` still has a text for the third mode.
Read<SourceDiscoveryMode> source_discovery_mode_from_json(const Json& value) {
  // What an extension supplies may not claim that the provider finds its own sources.
  return enum_from_json<SourceDiscoveryMode>(value, "discoveryMode", discovery_mode_texts, 2);
}
// Reads a single element; the key is the name of the whole list, so a wrong element type is
// reported against the array it stands in.
Read<SourceDiscoveryScope> source_discovery_scope_from_json(const Json& value) {
  return enum_from_json<SourceDiscoveryScope>(value, "discoveryScopes", discovery_scope_texts);
}
Read<SourceRefreshScope> source_refresh_scope_from_json(const Json& value) {
  return enum_from_json<SourceRefreshScope>(value, "refreshScopes", refresh_scope_texts);
}
Read<EmptySourceVisibility> empty_source_visibility_from_json(const Json& value) {
  return enum_from_json<EmptySourceVisibility>(value, "emptySourceVisibility", visibility_texts);
}
Read<SourceManagementCapability> source_management_capability_from_json(const Json& value) {
  return enum_from_json<SourceManagementCapability>(value, "managementCapabilities", capability_texts);
}

Read<SourceInputOption> source_input_option_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "an input option", descriptor_code));
  ORVANE_TRY(option_value, required_text(value, "value"));
  ORVANE_TRY(label, required_text(value, "label"));
  ORVANE_TRY(label_key, optional_text(value, "labelKey"));
  return SourceInputOption{std::move(*option_value), std::move(*label), std::move(*label_key)};
}

Read<SourceInputField> source_input_field_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "an input field", descriptor_code));
  // Filled step by step. If a later field fails, the function returns the error and the partly
  // filled record is dropped.
  SourceInputField field;
  ORVANE_TRY(key, required_text(value, "key"));
  ORVANE_TRY(label, required_text(value, "label"));
  ORVANE_TRY(label_key, optional_text(value, "labelKey"));
  ORVANE_TRY(kind_value, required(value, "kind"));
  ORVANE_TRY(kind, source_input_field_kind_from_json(**kind_value));
  field.key = std::move(*key);
  field.label = std::move(*label);
  field.label_key = std::move(*label_key);
  field.kind = *kind;
  // A missing key keeps the default, but an explicit null is refused, because the enumeration
  // reader accepts only strings. The optional texts in this record do accept null.
  if (const Json* cardinality = base::json_fields::find_field(value, "cardinality")) {
    ORVANE_TRY(read, source_input_field_cardinality_from_json(*cardinality));
    field.cardinality = *read;
  }
  ORVANE_TRY(is_required, required_bool(value, "required"));
  field.required = *is_required;
  ORVANE_TRY(default_value, optional_text(value, "defaultValue"));
  field.default_value = std::move(*default_value);
  // The key must be present for every kind of field, even one with nothing to choose from, which
  // then carries an empty array.
  ORVANE_TRY(options_value, required(value, "options"));
  ORVANE_TRY(options, list_of<SourceInputOption>(**options_value, "options", source_input_option_from_json));
  field.options = std::move(*options);
  return field;
}

Read<SourceInputForm> source_input_form_from_json(const Json& value) {
  // Only the list itself is required; a form with an empty "fields" array is accepted.
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "an add form", descriptor_code));
  ORVANE_TRY(fields_value, required(value, "fields"));
  ORVANE_TRY(fields, list_of<SourceInputField>(**fields_value, "fields", source_input_field_from_json));
  return SourceInputForm{std::move(*fields)};
}

Read<SourcePresentation> source_presentation_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a presentation", descriptor_code));
  SourcePresentation presentation;
  // Pairs each key with the member it fills, so one loop can treat all nine texts alike. The
  // pointers refer to the local `presentation`, so the table must not outlive this function. A new
  // optional text needs a row here and a line in the writer.
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"icon", &presentation.icon},
      {"noteKey", &presentation.note_key},
      {"refreshLabelKey", &presentation.refresh_label_key},
      {"refreshAllLabelKey", &presentation.refresh_all_label_key},
      {"refreshDescriptionKey", &presentation.refresh_description_key},
      {"addLabelKey", &presentation.add_label_key},
      {"addDescriptionKey", &presentation.add_description_key},
      {"discoverAllLabelKey", &presentation.discover_all_label_key},
      {"discoverDirectoryLabelKey", &presentation.discover_directory_label_key},
  };
  for (const auto& [key, target] : texts) {
    ORVANE_TRY(text, optional_text(value, key));
    *target = std::move(*text);
  }
  // Null counts as missing and keeps the member's default, while any other value that is not a
  // boolean is an error.
  if (const Json* all = base::json_fields::find_field(value, "refreshAllSources"); all != nullptr && !all->is_null()) {
    ORVANE_TRY(read, base::json_fields::read_bool(*all, "refreshAllSources", descriptor_code));
    presentation.refresh_all_sources = *read;
  }
  if (const Json* visibility = base::json_fields::find_field(value, "emptySourceVisibility");
      visibility != nullptr && !visibility->is_null()) {
    // The text "hidden" is accepted here although the writer never produces it, so a hand-written
    // document may state it openly.
    ORVANE_TRY(read, empty_source_visibility_from_json(*visibility));
    presentation.empty_source_visibility = *read;
  }
  return presentation;
}

Read<SourceProviderAvailability> source_provider_availability_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "an availability", descriptor_code));
  ORVANE_TRY(state_value, required(value, "state"));
  constexpr std::array<std::string_view, 2> states = {"available", "unavailable"};
  // The result is the index into `states`, so 0 means available and 1 unavailable. Changing the
  // order of the table would swap the two branches below.
  ORVANE_TRY(state, enum_from_json<int>(**state_value, "state", states));
  if (*state == 0) return SourceProviderAvailability::available();
  // Required in the unavailable state only. In the available state the function has already
  // returned, so a "code" or "message" there is ignored.
  ORVANE_TRY(unavailable_code, required_text(value, "code"));
  ORVANE_TRY(message, required_text(value, "message"));
  return SourceProviderAvailability::unavailable(std::move(*unavailable_code), std::move(*message));
}

Read<SourceProviderDescriptor> source_provider_descriptor_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a provider descriptor", descriptor_code));
  // Members whose key is absent keep the defaults of this object, so those defaults are part of
  // what a document without the key means.
  SourceProviderDescriptor descriptor;
  if (const Json* capabilities = base::json_fields::find_field(value, "managementCapabilities");
      capabilities != nullptr && !capabilities->is_null()) {
    ORVANE_TRY(list, list_of<SourceManagementCapability>(*capabilities, "managementCapabilities",
                                                          source_management_capability_from_json));
    // Fills the optional even from an empty list, so an empty array is read as a set without
    // entries and not as a missing one.
    descriptor.management_capabilities.emplace(list->begin(), list->end());
  }
  if (const Json* presentation = base::json_fields::find_field(value, "presentation");
      presentation != nullptr && !presentation->is_null()) {
    ORVANE_TRY(read, source_presentation_from_json(*presentation));
    descriptor.presentation = std::move(*read);
  }
  ORVANE_TRY(id, required_text(value, "id"));
  descriptor.id = SourceProviderId::unchecked(std::move(*id));
  ORVANE_TRY(display_name, required_text(value, "displayName"));
  descriptor.display_name = std::move(*display_name);
  ORVANE_TRY(display_name_key, optional_text(value, "displayNameKey"));
  descriptor.display_name_key = std::move(*display_name_key);
  ORVANE_TRY(tab_visible, required_bool(value, "tabVisible"));
  descriptor.tab_visible = *tab_visible;
  ORVANE_TRY(tab_order_value, required(value, "tabOrder"));
  // The limit is the largest 16-bit unsigned value, so the cast on the next line keeps the number
  // unchanged. Raising it would also need a wider member.
  ORVANE_TRY(tab_order, base::json_fields::read_unsigned(**tab_order_value, "tabOrder", 65'535, descriptor_code));
  descriptor.tab_order = static_cast<std::uint16_t>(*tab_order);
  ORVANE_TRY(display_group, optional_text(value, "displayGroup"));
  descriptor.display_group = std::move(*display_group);
  ORVANE_TRY(availability_value, required(value, "availability"));
  ORVANE_TRY(availability, source_provider_availability_from_json(**availability_value));
  descriptor.availability = std::move(*availability);
  ORVANE_TRY(mode_value, required(value, "discoveryMode"));
  ORVANE_TRY(mode, source_discovery_mode_from_json(**mode_value));
  descriptor.discovery_mode = *mode;
  // Absence leaves the list empty, which is the form the writer uses. Null is refused here because
  // `list_of` needs an array, unlike the capabilities and the presentation above.
  if (const Json* scopes = base::json_fields::find_field(value, "discoveryScopes")) {
    ORVANE_TRY(list, list_of<SourceDiscoveryScope>(*scopes, "discoveryScopes", source_discovery_scope_from_json));
    descriptor.discovery_scopes = std::move(*list);
  }
  // The key is required but the array may be empty. `has_refresh_scope` then answers false for
  // each scope.
  ORVANE_TRY(refresh_value, required(value, "refreshScopes"));
  ORVANE_TRY(refresh, list_of<SourceRefreshScope>(**refresh_value, "refreshScopes", source_refresh_scope_from_json));
  descriptor.refresh_scopes = std::move(*refresh);
  ORVANE_TRY(removable, required_bool(value, "removable"));
  descriptor.removable = *removable;
  // Each element has to be "skill"; one other text fails the whole descriptor instead of being
  // skipped.
  ORVANE_TRY(kinds_value, required(value, "supportedKinds"));
  ORVANE_TRY(kinds, list_of<content_contracts::ContentKind>(**kinds_value, "supportedKinds", content_kind_from_json));
  descriptor.supported_kinds = std::move(*kinds);
  // Null is what the writer puts for a provider without a form, so it must be accepted as none
  // before the form reader, which demands an object, is called.
  if (const Json* form = base::json_fields::find_field(value, "addForm"); form != nullptr && !form->is_null()) {
    ORVANE_TRY(read, source_input_form_from_json(*form));
    descriptor.add_form = std::move(*read);
  }
  return descriptor;
}

// The parsed value lives only during this call. The descriptor can outlast it because its texts
// are read into strings of their own and moved in.
Read<SourceProviderDescriptor> read_source_provider_descriptor(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return source_provider_descriptor_from_json(*value);
}

}  // namespace orvane::source_contracts
