/*
 * Checks that a subagent plan from a guest is accepted only inside the places its manifest
 * declares, with the user's permission, outside the data directory and not through a symbolic
 * link. Most tests script the "subagent-plan" answer, call plan_subagent with one fixed definition
 * and compare code and message, so a changed wording breaks them too. The permission is checked
 * before the guest is asked, the paths after it has answered. At the end the bundled agents plan
 * the same definition under their own manifests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_home_fixture.hpp"
#include "scripted_agent.hpp"
#include "orvane/agent-contracts/native_config.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using agent_contracts::AgentProviderError;
using namespace testing_support;

class WasmAgentSubagentTest : public AgentHome {
protected:
  // The name "reviewer" matters: a plan may write the shared config entry under that key and not
  // under another subagent's.
  agent_contracts::NativeSubagentDefinition definition() const {
    return {"sub-1", "reviewer", "Reviews", "Be careful", {{"writing", home() / "store/writing"}}};
  }

  // The path is used as given, so tests can also pass relative or escaping ones.
  Json text_file(const std::string& path) const {
    return {{"path", path}, {"content", {{"kind", "text"}, {"text", "prompt"}}}};
  }
  // The keys lead to one entry inside a JSON file, for plans that add to a shared config instead
  // of owning the whole file.
  Json entry_file(const std::string& path, Json keys) const {
    return {{"path", path}, {"content", {{"kind", "json_entry"}, {"keys", std::move(keys)}, {"value", {{"a", 1}}}}}};
  }
  Json plan_of(Json files, std::string agent = "demo") const {
    return {{"agentId", agent}, {"homePath", home().string()}, {"files", std::move(files)}, {"diagnostics", {"d1"}}};
  }

  // Tests pass their own manifest to narrow or move the declared scopes. The component is kept so
  // that the input sent to the guest can be read afterwards.
  std::expected<agent_contracts::NativeSubagentPlan, AgentProviderError> plan(Answer answer,
                                                                            ExtensionManifest manifest = demo_manifest()) {
    auto answers = demo_answers();
    answers["subagent-plan"] = std::move(answer);
    auto made = scripted_agent(home(), answers, std::move(manifest));
    EXPECT_TRUE(made.has_value());
    last_component = made->component;
    return made->agent->plan_subagent(home(), definition());
  }

  std::shared_ptr<ScriptedComponent> last_component;
};

TEST_F(WasmAgentSubagentTest, PlansInsideTheDeclaredScopesPassUnchanged) {
  // One file of each kind: a text file below a declared root, and an entry in the shared config
  // whose last key is the definition's name.
  auto planned = plan(plan_of({text_file(at(".demo/agents/reviewer.md")),
                               entry_file(at(".demo/config.json"), {"agents", "entries", "reviewer"})})
                          .dump());
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  EXPECT_EQ(planned->files.size(), 2U);
  EXPECT_EQ(planned->diagnostics, std::vector<std::string>{"d1"});
  const auto input = Json::parse(last_component->inputs("subagent-plan").at(0));
  EXPECT_EQ(input["home"], home().string());
  EXPECT_EQ(input["definition"]["rolePrompt"], "Be careful");
  EXPECT_EQ(input["definition"]["skills"][0]["path"], (home() / "store/writing").string());
}

TEST_F(WasmAgentSubagentTest, PlansOutsideTheirScopeAreRefused) {
  // The first error is for a single file in the wrong place, the second for a plan that is wrong
  // as a whole: another agent's id, no files or too many.
  const AgentProviderError outside{"extension_invalid_plan", "Native configuration is outside the extension grant"};
  const AgentProviderError scope{"extension_invalid_plan", "Invalid native configuration scope"};
  // Every one of these paths is relative and would be refused as outside. The expected error is
  // the scope one, so the number of files has to be checked before the paths.
  Json seventeen = Json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(text_file("relative"));
  // The root itself is refused because a file must lie below it, and ".." may not lead back out.
  // The keys "agents", "entries" alone would replace the entries of all subagents, so the path
  // must go down to this subagent's own.
  const std::vector<std::pair<Json, AgentProviderError>> cases = {
      {plan_of({text_file(at(".demo/agents"))}), outside},
      {plan_of({text_file(at(".demo/agents/../escape.md"))}), outside},
      {plan_of({text_file(at(".demo/other/reviewer.md"))}), outside},
      {plan_of({text_file("relative/.demo/agents/x.md")}), outside},
      {plan_of({entry_file(at(".demo/config.json"), {"agents", "entries"})}), outside},
      {plan_of({entry_file(at(".demo/config.json"), {"agents", "entries", "someone-else"})}), outside},
      {plan_of({entry_file(at(".demo/other.json"), {"agents", "entries", "reviewer"})}), outside},
      {plan_of({text_file(at(".demo/agents/x.md"))}, "codex"), scope},
      {plan_of(Json::array()), scope},
      {plan_of(seventeen), scope},
  };
  for (const auto& [answer, expected] : cases) {
    auto refused = plan(answer.dump());
    ASSERT_FALSE(refused.has_value()) << answer.dump();
    EXPECT_EQ(refused.error(), expected) << answer.dump();
  }

  // With no roots and no shared config declared, the places that pass under the demo manifest are
  // refused: the grant comes from the manifest and has no built-in default.
  auto manifest = demo_manifest();
  manifest.subagent_roots.clear();
  manifest.subagent_shared_config.clear();
  EXPECT_EQ(plan(plan_of({text_file(at(".demo/agents/x.md"))}).dump(), manifest).error(), outside);
  EXPECT_EQ(plan(plan_of({entry_file(at(".demo/config.json"), {"agents", "entries", "reviewer"})}).dump(), manifest).error(),
            outside);

  manifest = demo_manifest();
  // This root covers the path below, so the refusal comes from a rule that the manifest cannot
  // override.
  manifest.subagent_roots = {".agents"};
  EXPECT_EQ(plan(plan_of({text_file(at(".agents/skills/x.md"))}).dump(), manifest).error(), outside)
      << "the shared skills folder is never a subagent's";
}

// Whatever its manifest says, an agent writes no subagent file without the user's grant, nor
// into the data directory (a package installed before its roots were checked at preview).
TEST_F(WasmAgentSubagentTest, PlansNeedTheGrantAndStayOutOfTheDataDirectory) {
  auto answers = demo_answers();
  answers["subagent-plan"] = plan_of({text_file(at(".demo/agents/reviewer.md"))}).dump();
  PermissionSet without = all_permissions();
  without.erase(Permission::SubagentFiles);
  auto ungranted = scripted_agent(home(), answers, demo_manifest(), without);
  ASSERT_TRUE(ungranted.has_value());
  auto refused = ungranted->agent->plan_subagent(home(), definition());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "extension_permission_required");
  // The message has to name the missing permission, so that a user can tell what to grant.
  EXPECT_NE(refused.error().message().find("subagent_files"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(ungranted->component->inputs("subagent-plan").empty()) << "the guest is not asked";

  // The data directory lies in the subagent scope: its working copies are not the agent's.
  const fs::path data = folder(".demo/agents/orvane");
  // The path lies below the declared root .demo/agents as well, so the root check alone would
  // accept it. The error names the data directory, which shows that the separate bounds refused
  // it.
  answers["subagent-plan"] = plan_of({text_file(at(".demo/agents/orvane/content/working/x/SKILL.md"))}).dump();
  auto bounded = scripted_agent(home(), answers, demo_manifest(), all_permissions(),
                                DataDirectoryBounds::of(data, home()));
  ASSERT_TRUE(bounded.has_value());
  refused = bounded->agent->plan_subagent(home(), definition());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AgentProviderError("extension_invalid_plan",
                                                "Native configuration reaches the data directory " + data.string()));
  // The bounds stay the same and only the file moves next to the data directory. Its parent folder
  // must not become forbidden as a whole.
  answers["subagent-plan"] = plan_of({text_file(at(".demo/agents/reviewer.md"))}).dump();
  bounded = scripted_agent(home(), answers, demo_manifest(), all_permissions(), DataDirectoryBounds::of(data, home()));
  EXPECT_TRUE(bounded->agent->plan_subagent(home(), definition()).has_value()) << "a file beside it is the agent's";
}

TEST_F(WasmAgentSubagentTest, ParentsOnTheWayMustBeRealFolders) {
  // The planned path reads as if it were inside the scope; only the disk shows that .demo/agents
  // is a link. It is refused although its target lies within the home.
  folder("elsewhere");
  fs::create_directories(home() / ".demo");
  fs::create_symlink(home() / "elsewhere", home() / ".demo/agents");
  auto refused = plan(plan_of({text_file(at(".demo/agents/x.md"))}).dump());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AgentProviderError("unsafe_root", "Agent Skills root contains a symbolic link or junction"));
}

TEST_F(WasmAgentSubagentTest, GuestFailuresKeepTheirCodes) {
  // A guest code is kept and gets a fixed message. A runtime failure gets a fixed code and keeps
  // its detail in the message. "[1]" is valid JSON but no plan object, so it counts as an invalid
  // plan.
  EXPECT_EQ(plan(std::unexpected(ComponentCallError::guest("subagent_native_name_invalid"))).error(),
            AgentProviderError("subagent_native_name_invalid", "Native subagent configuration is unavailable"));
  EXPECT_EQ(plan(std::unexpected(ComponentCallError::runtime("out of fuel"))).error(),
            AgentProviderError("extension_failed", "extension_component: out of fuel"));
  EXPECT_EQ(plan(std::string("[1]")).error(),
            AgentProviderError("extension_invalid_plan", "Invalid native configuration plan"));

  // subagent_capability returns a plain value, so a trap has to show as "unsupported". The second
  // answer proves that a good reply still gets through.
  auto answers = demo_answers();
  answers["subagent-capability"] = std::unexpected(ComponentCallError::runtime("trap"));
  EXPECT_EQ(scripted_agent(home(), answers)->agent->subagent_capability(),
            agent_contracts::SubagentCapability::unsupported());
  answers["subagent-capability"] = std::string(R"({"supported":true,"mechanism":"m","reload":"r"})");
  EXPECT_TRUE(scripted_agent(home(), answers)->agent->subagent_capability().supported);
}

TEST_F(WasmAgentSubagentTest, BuiltInAgentsPlanWithinTheirOwnGrants) {
  // All four agents plan in the same home, one after the other, so files written for one are still
  // there for the next.
  for (std::string_view key : {"claude-code", "codex", "opencode", "openclaw"}) {
    auto manifest = manifest_of(key);
    const std::string id = manifest.id;
    // The component is looked up by the manifest's id, which differs from the short key: "codex"
    // has the id "agent.codex".
    auto agent = WasmAgent::create(manifest, *bundled_wasm(id), home(), manifest.requested_permissions());
    ASSERT_TRUE(agent.has_value()) << key;
    // Only openclaw gets a config file before it plans, holding an empty object; it must be on
    // disk before plan_subagent runs.
    if (key == "openclaw") write(".openclaw/openclaw.json", "{}");
    auto planned = (*agent)->plan_subagent(home(), definition());
    // The error is read only when planning failed, because calling error() on an expected that
    // holds a value is undefined behaviour.
    EXPECT_TRUE(planned.has_value()) << key << ": " << (planned ? "" : planned.error().message());
  }
}

}  // namespace
}  // namespace orvane::extension_runtime
