/*
 * Tests how agents' skill folders become sources, using real folders in a temporary home. The
 * fixture lays out four skills, each in its own root. The first two tests refresh, turn the
 * snapshots into saved sources and pass those to later calls while folders are moved or removed,
 * so the order of their steps matters. The remaining tests cover which declarations are accepted,
 * which members a source keeps, and how a path gets its key before the folder exists.
 */
#include "orvane/source-providers/agent_filesystem_provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderMemberCheckResult;
using source_contracts::ProviderRefreshCoverage;
using source_contracts::ProviderSourceSnapshot;
using testing::make_skill;

// Keeps the snapshot's order, so comparing the result checks the order of members as well as their
// names.
std::vector<std::string> member_paths(const ProviderSourceSnapshot& snapshot) {
  std::vector<std::string> paths;
  for (const auto& member : snapshot.members) paths.push_back(member.relative_path);
  return paths;
}

// Gives each test its own home with one skill for Claude Code, one for Codex, one in the system
// folder inside the Codex folder, and one in the shared folder. The nested system folder is what
// makes the overlap between two sources testable.
class AgentDirectories : public ::testing::Test {
protected:
  void SetUp() override {
    make_skill(home / ".claude/skills/a");
    make_skill(home / ".codex/skills/b");
    make_skill(home / ".codex/skills/.system/c");
    make_skill(home / ".agents/skills/d");
  }

  static KnownProviderSource saved(const ProviderSourceSnapshot& snapshot) {
    // The id is derived from the provider id and the provider key, so saving the same folder twice
    // gives the same source id.
    const auto id = source_contracts::stable_source_id(
        source_contracts::SourceProviderId::unchecked("agent-filesystem"), snapshot.provider_key);
    return {id, snapshot.provider_key, snapshot.name, snapshot.locator, snapshot.revision,
            snapshot.provider_state, snapshot.metadata};
  }

  LoadedAgents claude_and_codex() const {
    return {testing::built_in_agent("claude-code", home), testing::built_in_agent("codex", home)};
  }

  base::TemporaryDirectory temp = base::testing::temporary_directory("agent-dirs-");
  // Must stay below temp, which it is initialised from. It is made canonical because the tests
  // build expected keys by joining paths to it, and a temporary path reached through a link would
  // not match.
  fs::path home = fs::canonical(temp.path());
  source_contracts::SourceCancellationToken token;
};

// Walks through one life of the sources: discovery by refresh, member checks, then export and
// restore. The refresh is given no saved sources, so the four snapshots come from the folders
// alone.
TEST_F(AgentDirectories, TheAgentsDirectoriesFollowTheSharedOneInKindOrder) {
  const AgentFilesystemProvider provider(home, claude_and_codex());
  auto refreshed = provider.refresh(std::nullopt, {}, token);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  EXPECT_TRUE(refreshed->errors.empty());
  EXPECT_EQ(refreshed->coverage, (ProviderRefreshCoverage{ProviderRefreshCoverage::Kind::Provider, {}}));

  struct Expected {
    std::string root;
    std::string name;
    std::vector<std::string> members;
    Json metadata;
  };
  // The order is part of what is tested: shared first, then the user folders, then the system
  // folder. The code below relies on it when it takes snapshot 2 as the Codex user source.
  const Expected expected[] = {
      {".agents/skills", "Shared skills directory", {"d"},
       {{"agentSourceKind", "shared"}, {"icon", "folder"}, {"nameKey", "discovery.sharedSkillsDirectory"}, {"version", 1}}},
      {".claude/skills", "Claude Code", {"a"},
       {{"agentId", "claude-code"}, {"agentSourceKind", "user"}, {"icon", "claude-code"}, {"version", 1}}},
      // The user folder holds the system folder; its skills are listed by the system source only.
      {".codex/skills", "Codex", {"b"},
       {{"agentId", "codex"}, {"agentSourceKind", "user"}, {"icon", "codex"}, {"version", 1}}},
      {".codex/skills/.system", "Codex system directory", {"c"},
       {{"agentId", "codex"}, {"agentSourceKind", "system"}, {"icon", "codex"}, {"version", 1}}},
  };
  // An assertion rather than an expectation, since the loop indexes the snapshots by the expected
  // count.
  ASSERT_EQ(refreshed->snapshots.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& snapshot = refreshed->snapshots[i];
    SCOPED_TRACE(expected[i].root);
    EXPECT_EQ(snapshot.provider_key, (home / expected[i].root).native());
    EXPECT_EQ(snapshot.locator, snapshot.provider_key);
    EXPECT_EQ(snapshot.name, expected[i].name);
    EXPECT_EQ(member_paths(snapshot), expected[i].members);
    EXPECT_EQ(snapshot.metadata, expected[i].metadata);
    // For the Codex user source this means a revision computed from b alone, so a change to the
    // system skill c does not alter it.
    EXPECT_EQ(snapshot.revision, local_revision(snapshot.members)) << "the revision covers the kept members only";
  }

  // A member check sees the same members: the system skill is not the user source's.
  const auto codex_user = saved(refreshed->snapshots[2]);
  auto present = provider.check_member({codex_user, "b"}, token);
  ASSERT_TRUE(present.has_value()) << present.error().message();
  ASSERT_TRUE(std::holds_alternative<ProviderMemberCheckResult::Present>(present->value));
  // value_or turns an absent hash into an empty string, which fails the prefix test instead of
  // throwing.
  EXPECT_TRUE(std::get<ProviderMemberCheckResult::Present>(present->value).member.content_hash.value_or("").starts_with("v2-"));
  // The folder .system/c does exist below this source's root, yet the check answers with an error
  // and not with Missing, because the member belongs to another source.
  auto outside = provider.check_member({codex_user, ".system/c"}, token);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code(), "source_io");
  EXPECT_EQ(outside.error().message(), "Skill member could not be represented by the source snapshot");
  // A member folder the library took in and linked back is no longer the agent's to follow.
  fs::rename(home / ".codex/skills/b", home / "taken-b");
  fs::create_directory_symlink(home / "taken-b", home / ".codex/skills/b");
  auto linked = provider.check_member({codex_user, "b"}, token);
  ASSERT_TRUE(linked.has_value()) << linked.error().message();
  EXPECT_TRUE(std::holds_alternative<ProviderMemberCheckResult::Missing>(linked->value));
  // Removes the link itself, not the folder it points to. It has to go first so that the real
  // folder can be moved back to its place.
  fs::remove(home / ".codex/skills/b");
  fs::rename(home / "taken-b", home / ".codex/skills/b");

  auto exported = provider.export_configuration(codex_user);
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  // The exported form holds the agent and the kind but no path. Restoring must therefore find the
  // folder from the agent's declaration, and it arrives at the same locator.
  EXPECT_EQ(exported->configuration, (Json{{"agentId", "codex"}, {"agentSourceKind", "user"}}));
  auto restored = provider.restore_configuration(exported->source_object("agent-filesystem", "Codex"), std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->locator, codex_user.locator);
}

// Covers what happens to saved sources when their agent is no longer loaded, and then when the
// shared folder disappears. The first is a quiet freeze, the second an error that can be retried.
TEST_F(AgentDirectories, WithoutAgentsOnlyTheSharedDirectoryIsOfferedAndAgentSourcesFreeze) {
  const auto with_agents = AgentFilesystemProvider(home, claude_and_codex()).refresh(std::nullopt, {}, token);
  ASSERT_TRUE(with_agents.has_value());
  const auto shared = saved(with_agents->snapshots[0]);
  auto claude = saved(with_agents->snapshots[1]);
  // The folder is gone too: the frozen answer comes before anything is looked at.
  fs::remove_all(home / ".claude");

  // The same home, now with no agents loaded. The saved Claude source remains known only through
  // the arguments passed in.
  const AgentFilesystemProvider provider(home, {});
  auto refreshed = provider.refresh(std::nullopt, {shared, claude}, token);
  ASSERT_TRUE(refreshed.has_value());
  ASSERT_EQ(refreshed->snapshots.size(), 1U);
  EXPECT_EQ(refreshed->snapshots[0].provider_key, shared.provider_key);
  EXPECT_TRUE(refreshed->errors.empty());
  // The frozen source yields neither a snapshot nor an error; its id in the coverage is the only
  // sign that it was not refreshed.
  EXPECT_EQ(refreshed->coverage.source_ids, std::vector<std::string>{claude.source_id}) << "kept as it was";

  const source_contracts::ProviderReadRequest read{claude, "item", "a", content_contracts::ContentKind::Skill, "a",
                                                   std::nullopt, claude.metadata};
  // Reading, checking a member, releasing and refreshing by target must all give the same refusal.
  // Only the refresh of the whole provider passes over a frozen source without an error.
  const std::vector<source_contracts::SourceProviderError> refusals = {
      provider.read(read, token).error(), provider.check_member({claude, "a"}, token).error(),
      provider.release(claude).error(), provider.refresh(claude.source_id, {shared, claude}, token).error()};
  for (const auto& error : refusals) {
    EXPECT_EQ(error.code(), "agent_unavailable");
    EXPECT_EQ(error.message(), "Agent extension is inactive; this source is frozen");
    EXPECT_FALSE(error.retryable);
  }
  // The shared source belongs to no agent, so it can still be released.
  EXPECT_TRUE(provider.release(shared).has_value());
  EXPECT_EQ(provider.refresh("unknown", {shared}, token).error().message(), "Agent source not found");

  // The shared folder itself goes away: its saved source stays, with an error naming it.
  fs::remove_all(home / ".agents");
  auto without_folder = provider.refresh(std::nullopt, {shared}, token);
  ASSERT_TRUE(without_folder.has_value());
  EXPECT_TRUE(without_folder->snapshots.empty());
  ASSERT_EQ(without_folder->errors.size(), 1U);
  EXPECT_EQ(without_folder->errors[0].code(), "source_io");
  EXPECT_EQ(without_folder->errors[0].message(), "Agent directory is unavailable");
  EXPECT_EQ(without_folder->errors[0].field, shared.source_id);
  EXPECT_TRUE(without_folder->errors[0].retryable);
  EXPECT_EQ(without_folder->coverage.source_ids, std::vector<std::string>{shared.source_id});
  // The folder is just as absent as before, but no saved source refers to it, so there is nothing
  // to report an error about.
  auto never_saved = provider.refresh(std::nullopt, {}, token);
  ASSERT_TRUE(never_saved.has_value());
  EXPECT_TRUE(never_saved->snapshots.empty());
  EXPECT_TRUE(never_saved->errors.empty());

  // Both an empty input and one with a path are refused, each with its own result. The null
  // progress reporter is acceptable here because no scan takes place.
  for (const auto& added : provider.add_many_with_context({{}, {{"path", home.native()}}}, {token, nullptr, 1})) {
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code(), "operation_not_supported");
    EXPECT_EQ(added.error().message(), "Agent directories are discovered automatically");
  }
}

// Feeds a mixture of valid and invalid declarations to agent_source_specs and checks which come
// out and in what order. An invalid entry is dropped by itself and does not spoil the others.
TEST_F(AgentDirectories, DeclarationsThatBreakARuleAreSkipped) {
  const auto at = [&](std::string_view relative) { return (home / relative).native(); };
  const auto entry = [&](std::string kind, std::string_view root, std::string name) {
    return Json{{"agentId", "demo"}, {"kind", std::move(kind)}, {"root", at(root)}, {"name", std::move(name)}};
  };
  Json user = entry("user", ".demo/skills", "Demo");
  user["filter"] = "agent_user";
  user["skillsPrefix"] = "skills/";
  // The declaring agent is demo, so an entry that names another agent is dropped.
  Json other_agent = entry("user", ".demo/other", "Other");
  other_agent["agentId"] = "codex";
  Json nameless = entry("user", ".demo/nameless", "");
  // Erased so that the key is absent altogether, rather than present with an empty string.
  nameless.erase("name");
  Json slash_prefix = entry("user", ".demo/slash", "Slash");
  slash_prefix["filter"] = "agent_user";
  // A prefix that starts with a slash makes the entry invalid under the agent_user filter, as does
  // one with a .. part below.
  slash_prefix["skillsPrefix"] = "/skills/";
  Json climbing_prefix = entry("user", ".demo/climb", "Climb");
  climbing_prefix["filter"] = "agent_user";
  climbing_prefix["skillsPrefix"] = "skills/..";
  Json unfiltered = entry("system", ".demo/system", "System");
  // Under this filter the prefix is not looked at, so the leading slash does no harm and the entry
  // is kept.
  unfiltered["filter"] = "all";
  unfiltered["skillsPrefix"] = "/ignored";
  // Of these twelve entries five are kept: z, b, one of the two spellings of a, Demo and System.
  // The shared, project, foreign, nameless and two bad-prefix entries are dropped, along with the
  // second a. The built-in shared directory makes six.
  const Json declared = {entry("official_plugin", ".demo/plugins/z", "zeta"),
                         entry("official_plugin", ".demo/plugins/b", "alpha"),
                         entry("official_plugin", ".demo/plugins/a", "alpha"),
                         entry("official_plugin", ".demo/plugins/a/", "alpha"),
                         user,
                         entry("shared", ".demo/shared", "Shared"),
                         entry("project", ".demo/project", "Project"),
                         other_agent,
                         nameless,
                         slash_prefix,
                         climbing_prefix,
                         unfiltered};

  const auto specs = agent_source_specs(home, {testing::declaring_agent(home, declared)});
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& spec : specs) listed.emplace_back(spec.name, spec.root.native());
  // Sorted by kind, then by name, then by root: both plugins named alpha precede zeta, and folder
  // a precedes b although b was declared first.
  const std::vector<std::pair<std::string, std::string>> expected = {{"Shared skills directory", at(".agents/skills")},
                                                                     {"Demo", at(".demo/skills")},
                                                                     {"System", at(".demo/system")},
                                                                     {"alpha", at(".demo/plugins/a")},
                                                                     {"alpha", at(".demo/plugins/b")},
                                                                     {"zeta", at(".demo/plugins/z")}};
  EXPECT_EQ(listed, expected);
  ASSERT_EQ(specs.size(), expected.size());
  EXPECT_EQ(specs[1].skills_prefix, "skills/");
  EXPECT_EQ(specs[1].agent_id, "demo");
  EXPECT_EQ(specs[2].skills_prefix, std::nullopt) << "a prefix counts only under the agent_user filter";

  Json empty_prefix = user;
  empty_prefix["skillsPrefix"] = "";
  // An empty prefix is valid, so Demo is kept beside the shared directory, giving 2. In the next
  // check the declaration is an object instead of a list and only the shared directory is left.
  EXPECT_EQ(agent_source_specs(home, {testing::declaring_agent(home, Json::array({empty_prefix}))}).size(), 2U);
  EXPECT_EQ(agent_source_specs(home, {testing::declaring_agent(home, Json{{"not", "a list"}})}).size(), 1U);
}

TEST(AgentSourceSpec, PrefixAndExclusionsAreReadFromTheAgentsFolder) {
  struct Case {
    std::string_view root;
    std::optional<std::string> prefix;
    std::string_view member;
    bool kept;
  };
  // The prefix is matched from the agent's folder, one level above the root: member b under
  // .codex/skills reads as skills/b, which starts with skills/ but not with skills/team/. Under
  // .codex/other it reads as other/b and is left out. An empty prefix still excludes .system,
  // while having no prefix excludes nothing.
  const Case cases[] = {
      {"/h/.codex/skills", "skills/", "b", true},
      {"/h/.codex/skills", "skills/", "team/b", true},
      {"/h/.codex/skills", "skills/", ".system/c", false},
      {"/h/.codex/skills", "skills/", "plugins/p", false},
      {"/h/.codex/skills", "skills/", "skills", true},  // the folder is itself one skill
      {"/h/.codex/skills", "skills/team/", "b", false},
      {"/h/.codex/skills", "", ".system/c", false},
      {"/h/.codex/skills", "", "x", true},
      {"/h/.codex/skills", std::nullopt, ".system/c", true},
      {"/h/.codex/other", "skills/", "b", false},
  };
  for (const auto& test : cases) {
    AgentSourceSpec spec;
    spec.root = test.root;
    spec.skills_prefix = test.prefix;
    // The message prints a dash for a missing prefix, so that it can be told from an empty one
    // when a case fails.
    EXPECT_EQ(spec.keeps_member(test.member), test.kept) << test.root << " " << test.prefix.value_or("-") << " "
                                                         << test.member;
  }
}

// A key has to stay the same when its folder is created later, or a source saved beforehand would
// no longer be recognised by it.
TEST(LocalPathKey, IsCanonicalBeforeTheFolderExists) {
  base::TemporaryDirectory temp = base::testing::temporary_directory("path-key-");
  const fs::path real = fs::canonical(temp.path()) / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, temp.path() / "link");
  // The link exists but the two folders after it do not, so only the first part of the path can be
  // resolved; the rest has to be appended as it stands.
  const fs::path later = temp.path() / "link" / "later" / "skills";
  const std::string key = local_path_key(later);
  EXPECT_EQ(key, (real / "later" / "skills").native());
  // A trailing slash must not produce a second key for the same folder.
  EXPECT_EQ(local_path_key(temp.path() / "link" / "later" / "skills/"), key);
  fs::create_directories(later);
  // Now the whole path exists and can be resolved in full, and the key must equal the one taken
  // before.
  EXPECT_EQ(local_path_key(later), key);
  EXPECT_EQ(local_path_key("nowhere/at/all"), "nowhere/at/all") << "nothing resolves: as given";
}

}  // namespace
}  // namespace orvane::source_providers
