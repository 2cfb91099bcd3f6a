/*
 * These tests pin the JSON form of a source provider descriptor, in both directions. Descriptors
 * built in code, or JSON text edited by hand, go through the writer and the strict reader, and the
 * results are compared as exact text or as whole values. Key order, omitted keys and error wording
 * therefore all count as part of the format. Most cases start from one minimal descriptor, so each
 * test changes only what it is about.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/source-contracts/source_provider_descriptor.hpp"

namespace orvane::source_contracts {
namespace {

// Fills only the fields whose keys the reader insists on. The presentation, name key, group,
// discovery scopes, capabilities and form keep their defaults, which lets callers see how unset
// optional fields are written.
SourceProviderDescriptor bare_descriptor() {
  SourceProviderDescriptor descriptor;
  descriptor.id = SourceProviderId::unchecked("local-directory");
  descriptor.display_name = "Local folders";
  descriptor.tab_visible = true;
  descriptor.tab_order = 10;
  descriptor.availability = SourceProviderAvailability::available();
  descriptor.discovery_mode = SourceDiscoveryMode::Configured;
  descriptor.refresh_scopes = {SourceRefreshScope::Provider, SourceRefreshScope::Source};
  descriptor.removable = true;
  descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
  return descriptor;
}

// Takes ordered_json because it iterates in insertion order; the default json type sorts its keys
// and would hide a change in the writer's order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(SourceProviderDescriptor, BareDescriptorWritesExactlyItsRequiredKeysInOrder) {
  const auto json = to_json(bare_descriptor());
  // An unset form still appears, as a null "addForm", while the other unset optional fields leave
  // no key at all.
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"id", "displayName", "tabVisible", "tabOrder", "availability",
                                                     "discoveryMode", "refreshScopes", "removable", "supportedKinds",
                                                     "addForm"}));
  EXPECT_EQ(json.dump(),
            R"({"id":"local-directory","displayName":"Local folders","tabVisible":true,"tabOrder":10,)"
            R"("availability":{"state":"available"},"discoveryMode":"configured","refreshScopes":["provider","source"],)"
            R"("removable":true,"supportedKinds":["skill"],"addForm":null})");
}

TEST(SourceProviderDescriptor, FullDescriptorRoundTrips) {
  auto descriptor = bare_descriptor();
  descriptor.management_capabilities = std::set{SourceManagementCapability::RemoteAddress};
  SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.refresh_all_sources = true;
  presentation.empty_source_visibility = EmptySourceVisibility::Visible;
  descriptor.presentation = presentation;
  descriptor.display_name_key = "providers.local";
  descriptor.display_group = "local";
  descriptor.availability = SourceProviderAvailability::unavailable("git_missing", "git is not installed");
  descriptor.discovery_scopes = {SourceDiscoveryScope::All, SourceDiscoveryScope::Directory};
  // A single-valued field without a default covers the short form: its cardinality is left out,
  // yet its default is written as null.
  SourceInputField path{"path", "Local path", "discovery.localDirectory", SourceInputFieldKind::Text,
                        SourceInputFieldCardinality::Single, true, std::nullopt, {}};
  // The counterpart with every part in use: multiple cardinality, a default, and one option
  // without the last optional text beside one that has it.
  SourceInputField branch{"branch", "Branch", std::nullopt, SourceInputFieldKind::Select,
                          SourceInputFieldCardinality::Multiple, false, "main",
                          {{"main", "Main", std::nullopt}, {"dev", "Dev", "branches.dev"}}};
  descriptor.add_form = SourceInputForm{{path, branch}};

  const std::string text = write_source_provider_descriptor(descriptor);
  auto back = read_source_provider_descriptor(text);
  // Must be an ASSERT, since the next line dereferences the result; the error is only evaluated
  // when the read failed.
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, descriptor);
  // Writing the value read back must give identical text, so a stored descriptor does not change
  // by being loaded and saved.
  EXPECT_EQ(write_source_provider_descriptor(*back), text);

  const auto json = to_json(descriptor);
  EXPECT_EQ(json["availability"].dump(), R"({"state":"unavailable","code":"git_missing","message":"git is not installed"})");
  EXPECT_EQ(json["presentation"].dump(), R"({"icon":"folder","refreshAllSources":true,"emptySourceVisibility":"visible"})");
  const auto& fields = json["addForm"]["fields"];
  EXPECT_FALSE(fields[0].contains("cardinality"));
  EXPECT_TRUE(fields[0]["defaultValue"].is_null());
  EXPECT_EQ(fields[1]["cardinality"], "multiple");
}

TEST(SourceProviderDescriptor, CapabilitiesAreWrittenOnceInDeclarationOrder) {
  // The capabilities come first, out of order and with "member_versions" twice, and the text has
  // neither "discoveryScopes" nor "addForm". Three entries in, two out: the repeat collapses and
  // "local_directory" moves to the front.
  const std::string text = R"({"managementCapabilities":["member_versions","local_directory","member_versions"],)"
                           R"("id":"x","displayName":"X","tabVisible":false,"tabOrder":0,"availability":{"state":"available"},)"
                           R"("discoveryMode":"enumerated","refreshScopes":[],"removable":false,"supportedKinds":[]})";
  auto descriptor = read_source_provider_descriptor(text);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().message();
  EXPECT_EQ(to_json(*descriptor)["managementCapabilities"].dump(), R"(["local_directory","member_versions"])");
  EXPECT_TRUE(descriptor->discovery_scopes.empty());
  EXPECT_FALSE(descriptor->add_form.has_value());
  EXPECT_TRUE(descriptor->has_capability(SourceManagementCapability::MemberVersions));
  EXPECT_FALSE(descriptor->has_capability(SourceManagementCapability::RemoteAddress));
}

TEST(SourceProviderDescriptor, ReaderRefusesMissingKeysRepeatsAndUnknownVariants) {
  // This base also holds "addForm":null, which is not in the list below because the reader accepts
  // a descriptor without it.
  auto base = to_json(bare_descriptor());
  for (const char* key : {"id", "displayName", "tabVisible", "tabOrder", "availability", "discoveryMode",
                          "refreshScopes", "removable", "supportedKinds"}) {
    auto without = base;
    // Erasing from a fresh copy leaves exactly one key missing each time, so the error must name
    // that key.
    without.erase(key);
    auto read = read_source_provider_descriptor(without.dump());
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_EQ(read.error().code(), invalid_provider_descriptor_code);
    EXPECT_NE(read.error().message().find(std::string("missing field `") + key + "`"), std::string_view::npos)
        << read.error().message();
  }
  auto provider_mode = base;
  // The enumeration has a Provider mode with this very text, but a descriptor may not declare it:
  // the reader offers only the other two.
  provider_mode["discoveryMode"] = "provider";
  auto refused = read_source_provider_descriptor(provider_mode.dump());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unknown variant `provider`, expected one of `enumerated`, `configured`");

  // The order must fit 0 to 65535, so 65536 and -1 fall just outside. Variant names are
  // case-sensitive ("Skill" fails), an unavailable state needs its details, and a form needs its
  // fields.
  for (const char* change : {R"({"tabOrder":65536})", R"({"tabOrder":-1})", R"({"supportedKinds":["Skill"]})",
                             R"({"refreshScopes":["all"]})", R"({"availability":{"state":"unavailable"}})",
                             R"({"availability":{"state":"gone"}})", R"({"addForm":{}})",
                             R"({"addForm":{"fields":[{"key":"k","label":"l","kind":"text","required":true}]}})"}) {
    auto edited = base;
    // Replaces the whole top-level value and leaves the other keys valid, so a refusal can only
    // come from the change.
    edited.update(nlohmann::ordered_json::parse(change));
    EXPECT_FALSE(read_source_provider_descriptor(edited.dump()).has_value()) << change;
  }
  // A repeated key is refused; an unknown key is ignored.
  std::string text = base.dump();
  // Edited as text because a JSON object cannot hold a key twice: the closing brace is cut off and
  // a further member appended. The repeat is refused even though it carries the same value.
  EXPECT_FALSE(read_source_provider_descriptor(text.substr(0, text.size() - 1) + R"(,"removable":true})").has_value());
  EXPECT_TRUE(read_source_provider_descriptor(text.substr(0, text.size() - 1) + R"(,"future":1})").has_value());
}

TEST(SourceProviderDescriptor, AvailabilityAndEnumerationsReadAsDocumented) {
  auto available = source_provider_availability_from_json(nlohmann::json::parse(R"({"state":"available"})"));
  ASSERT_TRUE(available.has_value());
  EXPECT_TRUE(available->is_available());
  // A message alone is not enough; the code is required too.
  EXPECT_FALSE(source_provider_availability_from_json(nlohmann::json::parse(R"({"state":"unavailable","message":"m"})"))
                   .has_value());
  // The refresh flag is written even when false, unlike the unset icon and visibility.
  EXPECT_EQ(to_json(SourcePresentation{}).dump(), R"({"refreshAllSources":false})");
  auto hidden = source_presentation_from_json(nlohmann::json::parse(R"({"emptySourceVisibility":"hidden","icon":null})"));
  ASSERT_TRUE(hidden.has_value());
  // Hidden is the default visibility, a null icon reads as absent, and a missing refresh flag
  // reads as false.
  EXPECT_EQ(*hidden, SourcePresentation{});
  EXPECT_EQ(to_text(SourceDiscoveryMode::Provider), "provider");
  // These names are the enumerators' own spelling, distinct from the lowercase text used in JSON.
  EXPECT_EQ(message_name(SourceDiscoveryScope::Directory), "Directory");
  EXPECT_EQ(message_name(SourceRefreshScope::Provider), "Provider");
  EXPECT_EQ(message_name(SourceManagementCapability::DescriptionInput), "DescriptionInput");
}

}  // namespace
}  // namespace orvane::source_contracts
