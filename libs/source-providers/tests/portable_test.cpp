/*
 * Turns saved sources into a form that can move to another machine and back, and checks both
 * directions. `local` and `remote` export a source to a locator with a small configuration; the
 * functions in `restore` take such an object, the home folder of the new machine and an optional
 * path chosen by the user, and rebuild a root or a state. The tests build their input with
 * `source_at` for export and `object` for restore, and check mostly which error code a bad value
 * gets. Nothing here reads the disk, so the paths need not exist.
 */
#include "portable.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::source_providers::portable {
namespace {

using source_contracts::KnownProviderSource;
using source_contracts::PortableLocator;

// `locator` fills two fields, so it is copied and not moved. A test that passes its own metadata
// replaces the default whole and has to repeat `version` if it wants it.
KnownProviderSource source_at(std::string locator, nlohmann::json metadata = nlohmann::json{{"version", 1}}) {
  return {"id", locator, "name", locator, "rev", nlohmann::json{{"version", 1}}, std::move(metadata)};
}

// Gives a definition at configuration version 1 with an empty object as configuration, valid
// unless a test changes one part of it.
SourceObject object(std::string provider, PortableLocator locator, nlohmann::json configuration = nlohmann::json::object()) {
  return {std::move(provider), "name", 1, std::move(locator), std::move(configuration)};
}

TEST(PortableLocal, HomeRelativeInsideAndLinuxAbsoluteOutside) {
  auto inside = local(source_at("/home/u/work"), "/home/u", "local-directory", {});
  ASSERT_TRUE(inside.has_value());
  // The home folder is cut off, `/home/u/work` becoming `work`, so the source can later be found
  // under another user's home.
  EXPECT_EQ(inside->locator, PortableLocator(PortableLocator::HomeRelative{"work"}));
  EXPECT_EQ(inside->configuration_version, 1u);
  EXPECT_EQ(inside->configuration, nlohmann::json::object());

  auto outside = local(source_at("/srv/skills"), "/home/u", "local-directory", {});
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->locator, PortableLocator(PortableLocator::OriginalAbsolute{"linux", "/srv/skills"}));

  // A path that climbs, one that is relative and one that is not UTF-8. The first starts with the
  // text of the home folder, so comparing prefixes alone would take it for a path inside.
  for (const char* bad : {"/home/u/../etc", "relative/path", "/home/u/bad\xff"}) {
    auto refused = local(source_at(bad), "/home/u", "local-directory", {});
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().code(), "invalid_saved_configuration");
    EXPECT_EQ(refused.error().message(), "saved source configuration cannot be represented safely");
  }
}

TEST(PortableLocal, CarriesOnlyTheListedMetadataThatExists) {
  auto agent = local(source_at("/home/u/.claude/skills", {{"agentId", "claude-code"}, {"version", 1}, {"x", 2}}),
                     "/home/u", "agent-filesystem", {"agentId", "agentSourceKind"});
  ASSERT_TRUE(agent.has_value());
  // `x` is left out because it was not asked for, and `agentSourceKind` because the source lacks
  // it: a listed key that is absent is no error on export.
  EXPECT_EQ(agent->configuration, (nlohmann::json{{"agentId", "claude-code"}}));
  // Without "agentSourceKind" it exports but does not restore.
  auto restored = restore::restore_agent(*agent, "/home/u", std::nullopt);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().code(), "invalid_saved_configuration");
}

TEST(PortableRemote, ChecksTheReferenceAndSubpath) {
  auto exported = remote(source_at("https://example.invalid/r.git"), "github", "https://example.invalid/r.git", "HEAD",
                         "skills//a/");
  ASSERT_TRUE(exported.has_value());
  // The subpath is stored in its normalised spelling, `skills//a/` becoming `skills/a`.
  EXPECT_EQ(exported->configuration, (nlohmann::json{{"reference", "HEAD"}, {"subpath", "skills/a"}}));
  // A leading dash, a space, an empty reference and a tab are all refused with the same error.
  for (const char* reference : {"-x", "a b", "", "tab\there"}) {
    auto refused = remote(source_at("x"), "github", "x", reference, "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "unsafe_content");
    EXPECT_EQ(refused.error().message(), "invalid Git reference");
  }
  auto subpath = remote(source_at("x"), "github", "x", "main", "../up");
  ASSERT_FALSE(subpath.has_value());
  EXPECT_EQ(subpath.error().code(), "invalid_input");
  EXPECT_EQ(subpath.error().message(), "../up");
}

TEST(PortableRestore, LocalRootsAndMappings) {
  struct Case {
    PortableLocator locator;
    // The folder the user picked for this source, if there is one. When valid it takes the place
    // of the saved path for local locators.
    std::optional<std::string_view> chosen;
    std::string expected;  // root, or the error code
  };
  // A home path is joined to the new home, so `work/a` gives `/home/v/work/a`. A Windows path
  // cannot be used as it is and needs a chosen folder, while macOS and Linux paths are kept. A
  // chosen path must be absolute, without `..` or control characters, and it does not rescue a
  // locator that is not a local one.
  const Case cases[] = {
      {PortableLocator::HomeRelative{"work/a"}, std::nullopt, "/home/v/work/a"},
      {PortableLocator::OriginalAbsolute{"macos", "/Users/u/a"}, std::nullopt, "/Users/u/a"},
      {PortableLocator::OriginalAbsolute{"linux", "/srv/a"}, std::nullopt, "/srv/a"},
      {PortableLocator::OriginalAbsolute{"windows", "/c/a"}, std::nullopt, "source_path_mapping_required"},
      {PortableLocator::OriginalAbsolute{"windows", "/c/a"}, "/mnt/a", "/mnt/a"},
      {PortableLocator::HomeRelative{"a"}, "relative", "invalid_source_mapping"},
      {PortableLocator::HomeRelative{"a"}, "/x/../y", "invalid_source_mapping"},
      {PortableLocator::HomeRelative{"a"}, "/x/\x01y", "invalid_source_mapping"},
      {PortableLocator::Remote{"https://x"}, std::nullopt, "invalid_saved_configuration"},
      {PortableLocator::ProviderResource{"k"}, "/mnt/a", "invalid_saved_configuration"},
  };
  for (const auto& c : cases) {
    auto root = restore::local_root(object("local-directory", c.locator), "/home/v", c.chosen);
    // `expected` serves for both outcomes, which works because a root here starts with a slash and
    // an error code does not.
    EXPECT_EQ(root ? *root : std::string(root.error().code()), c.expected) << c.expected;
  }
  auto state = restore::local_state(object("local-directory", PortableLocator::HomeRelative{"w"}), "/home/v", std::nullopt);
  ASSERT_TRUE(state.has_value());
  // The restored root becomes the provider key, so the same source gets a different key under a
  // different home.
  EXPECT_EQ(state->provider_key, "/home/v/w");
  EXPECT_EQ(state->provider_state, (nlohmann::json{{"version", 1}}));
  EXPECT_EQ(state->metadata, (nlohmann::json{{"version", 1}}));
}

TEST(PortableRestore, DefinitionChecks) {
  const auto home = PortableLocator::HomeRelative{"w"};
  EXPECT_TRUE(restore::definition(object("local-directory", home), "local-directory", {}).has_value());
  EXPECT_EQ(restore::definition(object("project-history", home), "local-directory", {}).error().code(),
            "invalid_saved_configuration");
  // The last argument lists the configuration keys that are allowed. It is empty here, so one
  // unknown key is enough for a refusal.
  EXPECT_EQ(restore::definition(object("local-directory", home, {{"extra", 1}}), "local-directory", {}).error().code(),
            "invalid_saved_configuration");
  auto versioned = object("local-directory", home);
  // A newer version has a code of its own, so that it can be told apart from a damaged definition.
  versioned.configuration_version = 2;
  const auto error = restore::definition(versioned, "local-directory", {}).error();
  EXPECT_EQ(error.code(), "configuration_version_unsupported");
  EXPECT_EQ(error.message(), "saved configuration version is not supported");
}

TEST(PortableRestore, HistoryLocators) {
  const auto home = PortableLocator::HomeRelative{"p"};
  const auto restore_with = [&](nlohmann::json locators) {
    return restore::restore_history(object("project-history", home, {{"locators", std::move(locators)}}), "/h",
                                    std::nullopt);
  };
  // A locator may be an object or a pair of id and name in an array; both forms can stand in one
  // list.
  auto ok = restore_with(nlohmann::json::parse(R"([{"id":"codex","name":"Codex"},["claude-code","Claude Code"]])"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->metadata["version"], 1);
  // In order: a repeated id, a blank name, a name made of the ideographic space U+3000, an unknown
  // key, no name, an object where the list should be, and a pair with one element. Blank is thus
  // judged by Unicode and not by ASCII spaces alone.
  for (const char* bad : {R"([{"id":"a","name":"A"},{"id":"a","name":"B"}])", R"([{"id":"a","name":"  "}])",
                          "[{\"id\":\"a\",\"name\":\"\u3000\"}]",
                          R"([{"id":"a","name":"A","x":1}])", R"([{"id":"a"}])", R"({"id":"a"})", R"([["a"]])"}) {
    auto refused = restore_with(nlohmann::json::parse(bad));
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().code(), "invalid_saved_configuration");
  }
}

TEST(PortableRestore, AgentKinds) {
  const auto home = PortableLocator::HomeRelative{".claude/skills"};
  const auto restore_with = [&](nlohmann::json configuration) {
    return restore::restore_agent(object("agent-filesystem", home, std::move(configuration)), "/h", std::nullopt);
  };
  // The kind decides whether an id belongs there: `user` is accepted with one, while `shared` is
  // accepted without and refused with one.
  EXPECT_TRUE(restore_with({{"agentId", "claude-code"}, {"agentSourceKind", "user"}}).has_value());
  EXPECT_TRUE(restore_with({{"agentSourceKind", "shared"}}).has_value());
  EXPECT_FALSE(restore_with({{"agentId", "x"}, {"agentSourceKind", "shared"}}).has_value());
  EXPECT_FALSE(restore_with({{"agentId", " "}, {"agentSourceKind", "system"}}).has_value());
  // U+00A0, the no-break space, counts as blank, so this id is refused like the plain space above.
  EXPECT_FALSE(restore_with({{"agentId", "\u00a0"}, {"agentSourceKind", "system"}}).has_value());
  EXPECT_FALSE(restore_with({{"agentId", "x"}, {"agentSourceKind", "other"}}).has_value());
}

TEST(PortableRestore, DeviceLocator) {
  EXPECT_EQ(*restore::device_locator(object("ext", PortableLocator::Remote{"https://r"}), "/h", std::nullopt), "https://r");
  // A remote locator has no folder to map, so a chosen path is refused and not silently ignored.
  EXPECT_FALSE(restore::device_locator(object("ext", PortableLocator::Remote{"https://r"}), "/h", "/x").has_value());
  EXPECT_EQ(*restore::device_locator(object("ext", PortableLocator::HomeRelative{"a"}), "/h", std::nullopt), "/h/a");
}

}  // namespace
}  // namespace orvane::source_providers::portable
