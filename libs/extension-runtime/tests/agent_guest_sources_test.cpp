/*
 * Checks which skill folders each agent reports through skill-sources, and in what order. The
 * agent's own user folder comes first, followed by system or plugin folders. For claude-code the
 * plugin folders result from three inputs read together: the enabled flags in its settings, the
 * list of installed plugins and each plugin's manifest. The other agents use fixed places under
 * the home.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_guest_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::extension_runtime {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using AgentGuestSources = AgentGuest;

// The agent's own folder is the entry that carries skillsPrefix and the agent_user filter.
Json own_folder(std::string_view agent, std::string_view name, const std::string& root) {
  return Json{{"agentId", agent}, {"filter", "agent_user"}, {"kind", "user"},
              {"name", name},     {"root", root},            {"skillsPrefix", "skills/"}};
}

// Entries beyond the own folder have no skillsPrefix at all, and the comparison would notice one.
// Mind the argument order: the name comes last here, after the root.
Json further(std::string_view agent, std::string_view kind, const std::string& root, std::string_view name) {
  return Json{{"agentId", agent}, {"filter", "all"}, {"kind", kind}, {"name", name}, {"root", root}};
}

TEST_F(AgentGuestSources, ClaudeCodeAddsTheSkillFoldersOfItsEnabledPlugins) {
  // The plugins are installed outside the home, so the host reaches them only when cache is passed
  // as an extra root.
  base::TemporaryDirectory plugins = base::testing::temporary_directory("plugins-");
  const fs::path cache = fs::canonical(plugins.path());
  // Lays out one plugin and returns its root. An empty manifest_path writes no manifest, and only
  // the listed folders are created, so a manifest can name a folder that does not exist.
  auto plugin = [&](const std::string& name, const std::string& manifest_path, const std::string& manifest,
                    std::vector<std::string> folders) {
    const fs::path root = cache / name;
    fs::create_directories(root);
    if (!manifest_path.empty()) {
      fs::create_directories((root / manifest_path).parent_path());
      std::ofstream(root / manifest_path) << manifest;
    }
    for (const auto& folder : folders) fs::create_directories(root / folder);
    return root.string();
  };
  // Each plugin covers one manifest case. Alpha lists its folders in a given order plus one that
  // is absent, beta has a usable skills folder but is disabled, gamma gives a plain string instead
  // of an array, and delta's manifest cannot be parsed, which falls back to the skills folder.
  const std::string alpha = plugin("alpha", ".codex-plugin/plugin.json", R"({"skills":["second","first","absent"]})",
                                   {"first", "second"});
  const std::string beta = plugin("beta", "", "", {"skills"});
  const std::string gamma = plugin("gamma", ".claude-plugin/plugin.json", R"({"skills":"tools"})", {"tools"});
  const std::string delta = plugin("delta", ".claude-plugin/plugin.json", "not json", {"skills"});
  write(".claude/settings.json",
        R"({"enabledPlugins":{"alpha@market":true,"beta@market":false,"gamma@market":true,"delta@market":true,)"
        R"("empty@market":true,"stale@market":"yes"}})");
  // The extra braces make each value an array of install records. Alpha has two, and the folders
  // are expected from the second, whose path exists.
  write(".claude/plugins/installed_plugins.json",
        Json{{"plugins",
              {{"alpha@market", {{{"installPath", "/old/alpha"}}, {{"installPath", alpha}}}},
               {"beta@market", {{{"installPath", beta}}}},
               {"gamma@market", {{{"installPath", gamma}}}},
               {"delta@market", {{{"installPath", delta}}}},
               {"empty@market", Json::array()}}}}
            .dump());

  const Json own = own_folder("claude-code", "Claude Code", at(".claude/skills"));
  const Json with_plugins = answer("claude-code", "skill-sources", home_input(), {cache});
  // Plugins come in name order, so delta precedes gamma although the settings list them the other
  // way round. Within alpha the manifest's order is kept: second, then first.
  EXPECT_EQ(with_plugins, Json::array({own,
                                       further("claude-code", "official_plugin", alpha + "/second", "alpha@market official plugin"),
                                       further("claude-code", "official_plugin", alpha + "/first", "alpha@market official plugin"),
                                       further("claude-code", "official_plugin", delta + "/skills", "delta@market official plugin"),
                                       further("claude-code", "official_plugin", gamma + "/tools", "gamma@market official plugin")}));

  // Without the install folders among its extra roots the host keeps them out of reach.
  EXPECT_EQ(answer("claude-code", "skill-sources", home_input()), Json::array({own}));
  // Settings that cannot be parsed cost the plugin folders only; the call still succeeds with the
  // own folder.
  write(".claude/settings.json", "{broken");
  EXPECT_EQ(answer("claude-code", "skill-sources", home_input(), {cache}), Json::array({own}));
}

TEST_F(AgentGuestSources, EachOtherAgentDeclaresItsOwnFolders) {
  // The .system folder is reported although this test does not create it, whereas .codex/plugins
  // joins the list once the folder exists.
  EXPECT_EQ(answer("codex", "skill-sources", home_input()),
            Json::array({own_folder("codex", "Codex", at(".codex/skills")),
                         further("codex", "system", at(".codex/skills/.system"), "Codex system directory")}));
  folder(".codex/plugins");
  EXPECT_EQ(answer("codex", "skill-sources", home_input()).back(),
            further("codex", "official_plugin", at(".codex/plugins"), "codex plugins"));
  EXPECT_EQ(answer("opencode", "skill-sources", home_input()),
            Json::array({own_folder("opencode", "OpenCode", at(".config/opencode/skills"))}));
  // The size is checked before the folder is made, so the new last entry can only come from
  // .openclaw/plugin-skills.
  EXPECT_EQ(answer("openclaw", "skill-sources", home_input()).size(), 1u);
  folder(".openclaw/plugin-skills");
  EXPECT_EQ(answer("openclaw", "skill-sources", home_input()).back(),
            further("openclaw", "official_plugin", at(".openclaw/plugin-skills"), "openclaw plugins"));
  EXPECT_EQ(refusal("openclaw", "skill-sources", R"({"home":"relative"})"), "invalid_path");
}

}  // namespace
}  // namespace orvane::extension_runtime
