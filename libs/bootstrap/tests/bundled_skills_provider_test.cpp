// The built-in skills provider: the one source it reports, the definitions it remembers, and
// the refusals of everything a build without built-in content cannot do.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bundled_skills_provider.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::bootstrap::builtin_skills {
namespace {

using source_contracts::KnownProviderSource;
using source_contracts::PortableLocator;
using source_contracts::SourceCancellationToken;
using source_contracts::SourceObject;

// The first test compares both the refreshed source's revision and manifest_revision() with this
// constant, so the two ways of asking for the revision have to agree.
constexpr std::string_view revision_of_no_bytes = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The name is derived from the id, so definition("a") carries "n-a". These are the five keys a
// stored definition is written with, which lets a test rebuild the expected entry from its id
// alone.
nlohmann::json definition(std::string_view id) {
  return {{"id", id}, {"name", "n-" + std::string(id)}, {"displayName", "D"}, {"zhCn", "中"}, {"en", "E"}};
}

// A saved source with the built-in identity. The id and the provider key can be replaced one at a
// time, so a refusal can be traced to the one that differs.
KnownProviderSource saved(nlohmann::json metadata, std::string id = source_id(), std::string key = "bundle") {
  return KnownProviderSource{std::move(id), std::move(key), "Built-in Skills", "bundled://skills", "old",
                             nlohmann::json{{"version", 1}}, std::move(metadata)};
}

// The portable form that restore_configuration accepts as it stands. The refusal cases start from
// it and change it, so it has to remain valid for them to prove anything.
SourceObject own_object() {
  return SourceObject{"bundled-skills", "Built-in Skills", 1, PortableLocator::ProviderResource{"bundle"},
                      nlohmann::json::object()};
}

// GoogleTest builds a new fixture for each test, so a token cancelled in one test does not reach
// the next. Within a test it stays cancelled, which is why the cancellation checks come last.
class BundledSkillsProviderTest : public ::testing::Test {
protected:
  BundledSkillsProvider provider;
  SourceCancellationToken token;
};

TEST_F(BundledSkillsProviderTest, ARefreshWithoutASavedSourceGivesTheEmptySourceAtTheRevisionOfNoBytes) {
  auto refreshed = provider.refresh(std::nullopt, {}, token);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  // With no source id given, the coverage keeps its default value; the targeted refresh below is
  // the one that reports Kind::Targeted and lists ids.
  EXPECT_EQ(refreshed->coverage, source_contracts::ProviderRefreshCoverage{});
  EXPECT_TRUE(refreshed->errors.empty());
  ASSERT_EQ(refreshed->snapshots.size(), 1u);
  const auto& source = refreshed->snapshots.front();
  EXPECT_EQ(source.provider_key, "bundle");
  EXPECT_EQ(source.name, "Built-in Skills");
  EXPECT_EQ(source.locator, "bundled://skills");
  EXPECT_EQ(source.revision, revision_of_no_bytes);
  EXPECT_EQ(manifest_revision(), revision_of_no_bytes);
  EXPECT_TRUE(source.members.empty());
  EXPECT_EQ(source.provider_state->dump(), R"({"version":1})");
  // The metadata gets an empty "entries" list even when nothing was remembered. The key comes
  // before "version" because nlohmann::json keeps object keys sorted by name.
  EXPECT_EQ(source.metadata->dump(), R"({"entries":[],"version":1})");
}

// The first case passes ids b, a, b and expects a, b: a repeated id is kept once and the result is
// ordered by id. Every unreadable form, from a missing list to metadata that is an array, still
// refreshes successfully, with an empty list instead of an error.
TEST_F(BundledSkillsProviderTest, ARefreshKeepsTheDefinitionsTheSavedSourceRemembers) {
  nlohmann::json with_extra = definition("b");
  // The extra key must not cost the entry its place or make the list unreadable; it is just absent
  // when the definition is written back.
  with_extra["later"] = true;
  struct Case {
    nlohmann::json metadata;
    std::vector<std::string> kept_ids;
  };
  const std::vector<Case> cases = {
      {{{"version", 1}, {"entries", {definition("b"), definition("a"), with_extra}}}, {"a", "b"}},
      {{{"version", 1}}, {}},
      {{{"version", 1}, {"entries", "not a list"}}, {}},
      // One entry that does not read makes the whole list unreadable.
      {{{"version", 1}, {"entries", {definition("a"), {{"id", "c"}}}}}, {}},
      {nlohmann::json::array(), {}},
  };
  for (const Case& c : cases) {
    // No id is asked for here, yet the saved source is still consulted for its remembered
    // definitions.
    auto refreshed = provider.refresh(std::nullopt, {saved(c.metadata)}, token);
    ASSERT_TRUE(refreshed.has_value());
    // This refers into `refreshed`, so it is valid only within this pass of the loop. at() throws
    // when "entries" is absent, so the cases expecting no ids also prove that the list is written.
    const auto& entries = refreshed->snapshots.at(0).metadata->at("entries");
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.at("id").get<std::string>());
    EXPECT_EQ(ids, c.kept_ids) << c.metadata.dump();
    for (const auto& entry : entries) {
      EXPECT_EQ(entry, definition(entry.at("id").get<std::string>())) << "written with the five keys only";
    }
  }
  // The remembered definitions are written with their five keys in order.
  EXPECT_EQ(to_json(*stored_definition_from_json(definition("a"))).dump(),
            R"({"id":"a","name":"n-a","displayName":"D","zhCn":"中","en":"E"})");
}

TEST_F(BundledSkillsProviderTest, ATargetedRefreshCoversOnlyTheSavedBuiltInSource) {
  const std::string id = source_id();
  auto refreshed = provider.refresh(id, {saved({{"version", 1}})}, token);
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->coverage.kind, source_contracts::ProviderRefreshCoverage::Kind::Targeted);
  EXPECT_EQ(refreshed->coverage.source_ids, std::vector<std::string>{id});

  // Two ways to miss: nothing saved at all, and a source with the right id but another provider
  // key. The second shows that a matching id alone is not enough.
  for (const auto& sources : {std::vector<KnownProviderSource>{}, {saved({}, id, "other-key")}}) {
    auto missing = provider.refresh(id, sources, token);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), "source_not_found");
    EXPECT_EQ(missing.error().message(), "Bundled source was not found");
  }

  // The same call succeeds in the first test, so the cancelled token is the only cause of this
  // error.
  token.cancel();
  EXPECT_EQ(provider.refresh(std::nullopt, {}, token), std::unexpected(source_contracts::SourceProviderError::cancelled()));
}

// The two calls report absence differently. read() fails with an error, while check_member()
// succeeds and carries Missing as its value, so a caller can tell a missing member from a check
// that could not be made.
TEST_F(BundledSkillsProviderTest, MembersCannotBeReadAndAreNeverFound) {
  source_contracts::ProviderReadRequest request;
  request.source = saved({});
  request.relative_path = "skills/a";
  auto read = provider.read(request, token);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), source_contracts::SourceProviderError("source_member_missing", "Bundled Skill is unavailable", false));

  const nlohmann::json remembered = {{"version", 1}, {"entries", {definition("a")}}};
  auto checked = provider.check_member({saved(remembered), "skills/a"}, token);
  ASSERT_TRUE(checked.has_value());
  const auto* missing = std::get_if<source_contracts::ProviderMemberCheckResult::Missing>(&checked->value);
  ASSERT_NE(missing, nullptr);
  // The saved source remembers a definition, but the expected snapshot comes from
  // source_metadata(std::nullopt). Unlike refresh(), this path does not carry remembered
  // definitions over.
  EXPECT_EQ(missing->snapshot, snapshot(source_metadata(std::nullopt))) << "built from fresh metadata";

  // A source with another id is an error and not a Missing result: the check answers only for the
  // built-in source.
  auto other = provider.check_member({saved({}, "another-id"), "skills/a"}, token);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "source_not_found");

  token.cancel();
  // The request is left at its defaults and would be refused anyway; getting "cancelled" shows
  // that cancellation takes precedence over the other refusals.
  EXPECT_EQ(provider.read(source_contracts::ProviderReadRequest{}, token).error().code(), "cancelled");
  EXPECT_EQ(provider.check_member({saved({}), "skills/a"}, token).error().code(), "cancelled");
}

TEST_F(BundledSkillsProviderTest, RestoreTakesOnlyTheBuiltInSourcesOwnPortableForm) {
  auto restored = provider.restore_configuration(own_object(), std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  // Restored metadata holds only the version. A later refresh accepts that form and adds the empty
  // "entries" list, as the {"version", 1} case above shows.
  EXPECT_EQ(source_contracts::to_json(*restored).dump(),
            R"({"providerKey":"bundle","locator":"bundled://skills","providerState":{"version":1},"metadata":{"version":1}})");

  struct Case {
    std::string_view what;
    SourceObject object;
    std::optional<std::string_view> mapping;
    std::string_view code;
  };
  // Applies one change to a fresh copy of the accepted object, so the cases cannot affect each
  // other.
  auto with = [](auto change) {
    SourceObject object = own_object();
    change(object);
    return object;
  };
  // Only an otherwise valid object with an unsupported version gets the version code. The last
  // case breaks the name and the version together, and its expected code fixes the order of the
  // two checks.
  const std::vector<Case> cases = {
      {"a non-empty configuration", with([](SourceObject& o) { o.configuration = {{"x", 1}}; }), std::nullopt,
       "invalid_saved_configuration"},
      {"version 2", with([](SourceObject& o) { o.configuration_version = 2; }), std::nullopt,
       "configuration_version_unsupported"},
      {"another provider", with([](SourceObject& o) { o.provider_id = "local-directory"; }), std::nullopt,
       "invalid_saved_configuration"},
      {"another resource", with([](SourceObject& o) { o.locator = PortableLocator::ProviderResource{"other"}; }),
       std::nullopt, "invalid_saved_configuration"},
      {"a home path", with([](SourceObject& o) { o.locator = PortableLocator::HomeRelative{"skills"}; }), std::nullopt,
       "invalid_saved_configuration"},
      {"a mapping", own_object(), "/tmp/elsewhere", "invalid_saved_configuration"},
      {"an object that fails validation before its version is read",
       with([](SourceObject& o) { o.name = "", o.configuration_version = 2; }), std::nullopt,
       "invalid_saved_configuration"},
  };
  for (const Case& c : cases) {
    auto refused = provider.restore_configuration(c.object, c.mapping);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.code) << c.what;
    // The message follows from the code: one text for an unsupported version and one shared by the
    // other refusals.
    EXPECT_EQ(refused.error().message(), c.code == "configuration_version_unsupported"
                                             ? "bundled configuration version is not supported"
                                             : "invalid bundled source configuration")
        << c.what;
  }
}

TEST_F(BundledSkillsProviderTest, ExportWritesTheResourceKeyAndRefusesAnotherIdentity) {
  auto exported = provider.export_configuration(saved({}));
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(source_contracts::write_source_object(exported->source_object("bundled-skills", "Built-in Skills")),
            R"({"providerId":"bundled-skills","name":"Built-in Skills","configurationVersion":1,)"
            R"("locator":{"type":"providerResource","key":"bundle"},"configuration":{}})");
  EXPECT_TRUE(provider.restore_configuration(exported->source_object("bundled-skills", "Built-in Skills"), std::nullopt));

  // Id and provider key still match here, so the refusal shows that the locator is part of the
  // identity that export checks.
  KnownProviderSource moved = saved({});
  moved.locator = "bundled://elsewhere";
  auto refused = provider.export_configuration(moved);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), source_contracts::SourceProviderError("provider_contract", "invalid bundled source identity", false));
}

TEST_F(BundledSkillsProviderTest, TheSourceIsNeverAddedByHandAndItsDescriptorSaysSo) {
  const source_contracts::ProviderOperationContext context{token, std::make_shared<source_contracts::NoopSourceProviderProgressReporter>()};
  // Two inputs, one empty and one with a path, must give two results. Each input gets its own
  // refusal, whatever it contains.
  const auto added = provider.add_many_with_context({{}, {{"path", "/tmp"}}}, context);
  ASSERT_EQ(added.size(), 2u);
  for (const auto& result : added) {
    EXPECT_EQ(result, std::unexpected(source_contracts::SourceProviderError("operation_not_supported",
                                                                            "Bundled Skills cannot be added", false)));
  }
  EXPECT_TRUE(provider.release(saved({})).has_value());
  // "removable":false and "addForm":null match the refusal above. Keep the descriptor and
  // add_many_with_context in step.
  EXPECT_EQ(source_contracts::write_source_provider_descriptor(provider.descriptor()),
            R"({"id":"bundled-skills","displayName":"Built-in Skills","tabVisible":false,"tabOrder":0,)"
            R"("availability":{"state":"available"},"discoveryMode":"provider","refreshScopes":["provider"],)"
            R"("removable":false,"supportedKinds":["skill"],"addForm":null})");
}

}  // namespace
}  // namespace orvane::bootstrap::builtin_skills
