/*
 * Builds provider registries from pairs of id and provider, then checks what is refused at
 * creation and how later calls reach the provider an id names. The fixture supplies a scripted
 * provider, a local directory provider, a guard coordinator and a progress control. A test shapes
 * the provider through its descriptor or callbacks, builds a registry directly or a lifecycle
 * service through service(), adds sources where a saved one is needed, and compares error codes
 * and messages. Calls by source id go through the service, while export, restore, member checks
 * and the import boundary are made on the registry it exposes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "discovery_fixture.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::discovery::testing {
namespace {

using source_contracts::SourceManagementCapability;

class ProviderRegistry : public DiscoveryTest {};

TEST_F(ProviderRegistry, CreationRefusals) {
  auto named = [](std::string id) { return std::make_shared<ScriptedProvider>(std::move(id)); };
  auto bad_keys = named("bad-keys");
  // Appending a copy of the first field gives two fields with the same key, the duplicate half of
  // the key check; the blank key below covers the invalid half.
  bad_keys->descriptor_.add_form->fields.push_back(bad_keys->descriptor_.add_form->fields[0]);
  auto two_multiple = named("two-multiple");
  auto& fields = two_multiple->descriptor_.add_form->fields;
  fields.push_back(fields[0]);
  fields[0].cardinality = fields[1].cardinality = source_contracts::SourceInputFieldCardinality::Multiple;
  // Without a new key the copied field would also be a duplicate, and the case could not tell the
  // two checks apart.
  fields[1].key = "other";
  auto blank_key = named("blank-key");
  blank_key->descriptor_.add_form->fields[0].key = " ";

  struct Case {
    std::vector<std::pair<SourceProviderId, SourceProviderRegistry::Provider>> providers;
    std::string message;
  };
  const Case cases[] = {
      {{}, "at least one source provider is required"},
      {{{id("alias"), named("real")}}, "provider real is bound as alias, expected real"},
      {{{id("twin"), named("twin")}, {id("twin"), named("twin")}}, "duplicate source provider id: twin"},
      {{{id("bad-keys"), bad_keys}}, "provider bad-keys has an invalid or duplicate source field key"},
      {{{id("blank-key"), blank_key}}, "provider blank-key has an invalid or duplicate source field key"},
      {{{id("two-multiple"), two_multiple}}, "provider two-multiple declares more than one multiple source field"},
  };
  for (const auto& c : cases) {
    auto registry = SourceProviderRegistry::create(c.providers, coordinator);
    ASSERT_FALSE(registry.has_value()) << c.message;
    // All six refusals share one code, so the detail text is what separates them.
    EXPECT_EQ(registry.error().code(), "provider_contract");
    EXPECT_EQ(registry.error().detail(), c.message);
  }
  // A provider named real passes once it is bound under its own id, where the alias case failed.
  // Asking for an id that was not bound is then an error of its own.
  auto registry = SourceProviderRegistry::create({{id("real"), named("real")}}, coordinator);
  ASSERT_TRUE(registry.has_value());
  auto unknown = registry->lock("missing");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "provider_unavailable");
}

TEST_F(ProviderRegistry, ManagementWithoutDeclaredCapabilitiesIsRefused) {
  auto lifecycle = service({scripted});
  auto added = lifecycle.add_sources_with_progress_control(id("scripted"), {{{"path", "a"}}}, control);
  ASSERT_TRUE(added.has_value());
  const std::string source = added->succeeded.at(0).source_id;
  const SourceCancellationToken token;

  auto address = lifecycle.source_browser_address(source);
  ASSERT_FALSE(address.has_value());
  EXPECT_EQ(address.error().message(), "source operation is not supported: RemoteAddress");
  auto directory = lifecycle.prepare_source_directory(source, std::nullopt, token);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "source operation is not supported: LocalDirectory");
  auto description = lifecycle.source_description_input(source);
  ASSERT_FALSE(description.has_value());
  EXPECT_EQ(description.error().message(), "source operation is not supported: source description generation");
  // The unknown item is reported as not found although the provider lacks LocalDirectory as well,
  // so the item is looked up before the capability is refused.
  auto member = lifecycle.prepare_source_directory(source, "no-such-item", token);
  ASSERT_FALSE(member.has_value());
  EXPECT_EQ(member.error().code(), "source_not_found");
  EXPECT_EQ(member.error().message(), "source was not found: no-such-item");
  auto missing = lifecycle.managed_source("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "source_not_found");
}

TEST_F(ProviderRegistry, DescriptionInputStaysWithinItsBudget) {
  scripted->descriptor_.management_capabilities = std::set{SourceManagementCapability::DescriptionInput};
  scripted->readme = std::string(40'000, 'r') + "\u00e9";  // cut by characters
  std::vector<std::string> members;
  // The index at the end keeps names apart once the letter repeats: entries 0 and 26 both use 'a'
  // but end in 0 and 26. Sixty names of over 900 characters come to more than 54,000, well beyond
  // the 31,744 checked below, so some must be left out.
  for (int at = 0; at < 60; ++at) members.push_back("skills/" + std::string(900, static_cast<char>('a' + at % 26)) + std::to_string(at));
  scripted->on_add_many = [&](const auto&, const auto&) {
    auto source = ScriptedProvider::source("big", members);
    // Drops the seven characters of "skills/", leaving the long folder part as the name.
    for (auto& member : source.members) member.name = member.relative_path.substr(7);
    return std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>{source};
  };
  auto lifecycle = service({scripted});
  auto added = lifecycle.add_sources_with_progress_control(id("scripted"), {{{"path", "big"}}}, control);
  ASSERT_TRUE(added.has_value()) << added.error().message();

  auto text = lifecycle.source_description_input(added->succeeded.at(0).source_id);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  const auto input = nlohmann::json::parse(*text);
  // 32,766 letters plus the two JSON quotes make 32,768 bytes, so the limit applies to the quoted
  // string. The other letters and the accented character at the end are cut off.
  EXPECT_EQ(input["readme"].get<std::string>(), std::string(32'766, 'r'));
  EXPECT_EQ(input["repository"], "big");
  EXPECT_EQ(input["revision"], "r1");
  const auto& skills = input["skills"];
  ASSERT_GT(skills.size(), 0u);
  EXPECT_LT(skills.size(), members.size());
  std::size_t charged = 0;
  // With n entries, charged is the sum of their sizes plus n, while the dumped array adds n - 1
  // commas and two brackets, which is one byte more. Both must stay within 31,744.
  for (const auto& skill : skills) charged += skill.dump().size() + 1;
  EXPECT_LE(skills.dump().size(), 31'744u);
  EXPECT_LE(charged, 31'744u);
  // Checked on the raw text, because the parsed nlohmann object sorts its keys and no longer shows
  // which one was written first.
  EXPECT_EQ(text->substr(0, 10), R"({"readme":)");
}

TEST_F(ProviderRegistry, SavedConfigurationsAreExportedAndRestoredThroughTheirProvider) {
  auto lifecycle = service({local, scripted});
  const auto& registry = lifecycle.registry();
  const KnownProviderSource work{"id", (home / "work").string(), "work", (home / "work").string(), "r", {{"version", 1}},
                                 {{"version", 1}}};
  auto exported = registry.export_source_configuration(id("local-directory"), work);
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  EXPECT_EQ(exported->provider_id, "local-directory");
  EXPECT_EQ(exported->name, "work");

  // The folder is made just before the restore, after the export has already succeeded without
  // this step.
  fs::create_directories(home / "work");
  auto restored = registry.restore_source_configuration(*exported, std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->locator, (home / "work").string());

  // Each bad variant is a copy of the good export with a single field changed, so the refusal can
  // be traced to that field.
  auto unknown = *exported;
  unknown.provider_id = "elsewhere";
  auto foreign = registry.restore_source_configuration(unknown, std::nullopt);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().code(), "provider_not_found");
  EXPECT_EQ(foreign.error().message(), "saved source Provider is unavailable");
  auto nameless = *exported;
  nameless.name = "";
  auto invalid = registry.restore_source_configuration(nameless, std::nullopt);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code(), "invalid_saved_configuration");
  // The same source is refused for two reasons: scripted is registered but does not support the
  // export, whereas missing is not registered at all.
  EXPECT_EQ(registry.export_source_configuration(id("scripted"), work).error().code(), "configuration_export_not_supported");
  EXPECT_EQ(registry.export_source_configuration(id("missing"), work).error().code(), "provider_not_found");

  // One refused provider fails the boundary for the whole list, even with local-directory named
  // first. Clearing the refusal lets the same list through.
  coordinator->refused = "scripted";
  auto boundary = registry.acquire_import_boundary({id("local-directory"), id("scripted")});
  ASSERT_FALSE(boundary.has_value());
  EXPECT_EQ(boundary.error().code(), "source_busy");
  coordinator->refused.clear();
  EXPECT_TRUE(registry.acquire_import_boundary({id("local-directory"), id("scripted")}).has_value());
}

TEST_F(ProviderRegistry, MemberChecksGoThroughTheGuardAndTheAvailability) {
  make_skill(home / "work" / "alpha");
  scripted->descriptor_.availability = source_contracts::SourceProviderAvailability::unavailable("extension_inactive", "off");
  auto lifecycle = service({local, scripted});
  auto added =
      lifecycle.add_sources_with_progress_control(id("local-directory"), {{{"path", (home / "work").string()}}}, control);
  ASSERT_TRUE(added.has_value());
  const auto source = *lifecycle.managed_source(added->succeeded.at(0).source_id);
  auto registry = lifecycle.registry();
  const SourceCancellationToken token;

  auto checked = registry.check_member(id("local-directory"), {known_source(source), "alpha"}, token);
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(coordinator->acquired.back(), "local-directory");
  // The request is the one that just passed for local-directory and only the provider id differs,
  // so the refusal comes from the availability set in the descriptor, whose code is returned
  // unchanged.
  auto unavailable = registry.check_member(id("scripted"), {known_source(source), "alpha"}, token);
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().code(), "extension_inactive");
  // An empty request is enough here, since the provider id cannot be resolved.
  auto missing = registry.read_member(id("missing"), {}, token);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "source provider was not found: missing");
}

}  // namespace
}  // namespace orvane::discovery::testing
