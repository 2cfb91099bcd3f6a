/*
 * Checks the list that built_in_source_providers returns: its order, its keys and ids, how the
 * home path reaches the providers, and the JSON text of two descriptors. Each test builds its own
 * list and picks entries by position, with the agent filesystem at 0, the local directory at 1 and
 * the project history at 2, so a reordering breaks the tests. The first test works on a temporary
 * home with one skill, while the others pass made-up home paths.
 */
#include "orvane/source-providers/built_in_providers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"
#include "project_history_provider.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(BuiltInSourceProviders, ThreeProvidersInOrderEvenWithoutAgents) {
  base::TemporaryDirectory temp = base::testing::temporary_directory("built-in-");
  // Links in the temporary path are resolved up front, so the exact text comparison of the
  // snapshot key below holds even if the home is resolved again.
  const fs::path home = fs::canonical(temp.path());
  testing::make_skill(home / ".agents/skills/shared-one");
  // "codex" is passed only as a frozen agent id here, with no loaded agent behind it.
  const auto providers = built_in_source_providers(home, {}, {}, {"codex"}, {"/nowhere/project"});
  // This has to stop the test on a mismatch, because the loop indexes ids by the provider count
  // and the later lines use fixed positions.
  ASSERT_EQ(providers.size(), 3U);
  const std::string_view ids[] = {"agent-filesystem", "local-directory", "project-history"};
  for (std::size_t i = 0; i < providers.size(); ++i) {
    EXPECT_EQ(providers[i].id.text(), ids[i]);
    EXPECT_EQ(providers[i].provider->descriptor().id, providers[i].id);
    // The key is the id behind a fixed prefix: for i = 1, "local-directory" gives
    // "source-provider.local-directory".
    EXPECT_EQ(providers[i].key, "source-provider." + std::string(ids[i]));
  }
  EXPECT_EQ(providers[0].key, agent_filesystem_provider_key);
  EXPECT_EQ(providers[1].key, local_directory_provider_key);
  EXPECT_EQ(providers[2].key, project_history_provider_key);

  const source_contracts::SourceCancellationToken token;
  auto agents = providers[0].provider->refresh(std::nullopt, {}, token);
  ASSERT_TRUE(agents.has_value());
  // The snapshot stands for the directory, not for a skill: its key is the ".agents/skills" path,
  // although the skill lies one level lower in "shared-one".
  ASSERT_EQ(agents->snapshots.size(), 1U) << "only the shared directory";
  EXPECT_EQ(agents->snapshots[0].provider_key, (home / ".agents/skills").native());

  // The frozen agent ids reach the history provider.
  const source_contracts::KnownProviderSource frozen{
      "id", "/nowhere/project", "project", "/nowhere/project", "r", Json{{"version", 1}},
      Json{{"locators", Json::array({Json{{"id", "codex"}, {"name", "Codex"}}})}, {"version", 1}}};
  // The source's locator names "codex", which is known but not loaded, so release must report that
  // the agent is unavailable.
  EXPECT_EQ(providers[2].provider->release(frozen).error().code(), "agent_unavailable");
  // Discovering everything without agents counts as success with an empty list, not as an error.
  auto history = providers[2].provider->discover({source_contracts::ProviderSourceDiscoveryRequest::All{}}, token);
  ASSERT_TRUE(history.has_value());
  EXPECT_TRUE(history->snapshots.empty());
}

TEST(BuiltInSourceProviders, AHomeThatDoesNotResolveIsUsedAsGiven) {
  const fs::path home = "/nonexistent-home-for-tests/user";
  const auto providers = built_in_source_providers(home, {}, {}, {}, {});
  // A cast to a reference throws std::bad_cast on a wrong type, so a provider in the wrong
  // position fails the test here. The references point into the list, which must stay alive while
  // they are used.
  const auto& agents = dynamic_cast<const AgentFilesystemProvider&>(*providers[0].provider);
  const auto& local = dynamic_cast<const LocalDirectoryProvider&>(*providers[1].provider);
  const auto& history = dynamic_cast<const ProjectHistoryProvider&>(*providers[2].provider);
  EXPECT_EQ(agents.home(), home);
  EXPECT_EQ(local.home(), home);
  EXPECT_EQ(history.home(), home);
  // A missing home is not a refresh failure: the call succeeds with no snapshots and no entries in
  // errors.
  auto refreshed = agents.refresh(std::nullopt, {}, source_contracts::SourceCancellationToken{});
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_TRUE(refreshed->snapshots.empty());
  EXPECT_TRUE(refreshed->errors.empty());
}

TEST(BuiltInSourceProviders, DescriptorsAsTheFrontEndReadsThem) {
  const auto providers = built_in_source_providers("/home/someone", {}, {}, {}, {});
  // The text is compared exactly, so key order counts, and so does whether an unset value is left
  // out or written as null, as addForm is.
  EXPECT_EQ(source_contracts::write_source_provider_descriptor(providers[0].provider->descriptor()),
            R"({"presentation":{"icon":"folder","noteKey":"discovery.agentNote",)"
            R"("refreshDescriptionKey":"discovery.agentScanHelp","refreshAllSources":false},)"
            R"("id":"agent-filesystem","displayName":"Agent","displayNameKey":"discovery.agent","tabVisible":true,)"
            R"("tabOrder":0,"availability":{"state":"available"},"discoveryMode":"enumerated",)"
            R"("refreshScopes":["provider","source"],"removable":false,"supportedKinds":["skill"],"addForm":null})");
  // tabOrder is separate from the list position: this provider is at index 2 but has tab order 1.
  // Unlike the agent provider it is removable and lists discoveryScopes.
  EXPECT_EQ(source_contracts::write_source_provider_descriptor(providers[2].provider->descriptor()),
            R"({"presentation":{"icon":"folder","noteKey":"discovery.projectNote","refreshAllSources":true,)"
            R"("discoverAllLabelKey":"discovery.scanHistoricalProjects",)"
            R"("discoverDirectoryLabelKey":"discovery.addSpecifiedDirectory","emptySourceVisibility":"hidden_always"},)"
            R"("id":"project-history","displayName":"Historical projects","displayNameKey":"discovery.history",)"
            R"("tabVisible":true,"tabOrder":1,"availability":{"state":"available"},"discoveryMode":"provider",)"
            R"("discoveryScopes":["all","directory"],"refreshScopes":["provider","source"],"removable":true,)"
            R"("supportedKinds":["skill"],"addForm":null})");
}

}  // namespace
}  // namespace orvane::source_providers
