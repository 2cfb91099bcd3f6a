/*
 * Gives the same subagent definition to each agent and checks the plan that comes back: the files
 * to write, their exact text and the diagnostics. Claude-code and opencode produce Markdown with
 * front matter, codex a TOML file, and openclaw a workspace file plus an entry for its existing
 * configuration. The expected plans are JSON text with {home} as a placeholder, which replace_home
 * fills in before comparing. Further tests cover control characters and the names and inputs that
 * must be refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_guest_fixture.hpp"
#include "toml_document.hpp"

namespace orvane::extension_runtime {
namespace {

using Json = nlohmann::json;

class AgentGuestSubagent : public AgentGuest {
protected:
  // The defaults are chosen to strain the formats: the description holds quotation marks, the
  // prompt has two lines, and the skills are given as lint before docs, which shows whether a
  // format keeps or sorts them.
  Json input(std::string name = "reviewer", bool with_skills = true, std::string prompt = "You review.\nBe kind.") const {
    Json skills = Json::array();
    if (with_skills) {
      skills.push_back({{"name", "lint"}, {"path", "/lib/lint"}});
      skills.push_back({{"name", "docs"}, {"path", "/lib/docs"}});
    }
    return Json{{"home", home().string()},
                {"definition",
                 {{"id", "id-1"},
                  {"name", std::move(name)},
                  {"description", "Reviews \"code\""},
                  {"rolePrompt", std::move(prompt)},
                  {"skills", std::move(skills)}}}};
  }

  // The 6 is the length of "{home}". Each round searches from the start again, so the loop ends
  // only if the home path does not itself contain the placeholder. The path goes into JSON text
  // unescaped and must therefore need no escaping.
  std::string replace_home(std::string text) const {
    for (std::size_t at = text.find("{home}"); at != std::string::npos; at = text.find("{home}")) {
      text.replace(at, 6, home().string());
    }
    return text;
  }
};

TEST_F(AgentGuestSubagent, ClaudeCodeWritesOneAgentFileWithFrontMatter) {
  // The description is escaped twice: the front matter holds "Reviews \"code\"" with its own
  // quotes and backslashes, and the JSON around it escapes those again, giving \"Reviews
  // \\\"code\\\"\". The prompt follows the front matter unquoted, so its line break is escaped
  // once.
  EXPECT_EQ(call("claude-code", "subagent-plan", input().dump()).value(),
            replace_home(R"({"agentId":"claude-code","diagnostics":["subagent_native_load_unverified",)"
                         R"("subagent_claude_skills_preloaded"],"files":[{"content":{"kind":"text","text":)"
                         R"("---\nname: \"reviewer\"\ndescription: \"Reviews \\\"code\\\"\"\nskills: [\"lint\",\"docs\"]\n)"
                         R"(---\nYou review.\nBe kind."},"path":"{home}/.claude/agents/reviewer.md"}],"homePath":"{home}"})"));
  // Without skills both the skills line and the diagnostic about preloading disappear; an empty
  // list is not written.
  EXPECT_EQ(call("claude-code", "subagent-plan", input("reviewer", false).dump()).value(),
            replace_home(R"({"agentId":"claude-code","diagnostics":["subagent_native_load_unverified"],"files":[)"
                         R"({"content":{"kind":"text","text":"---\nname: \"reviewer\"\ndescription: )"
                         R"(\"Reviews \\\"code\\\"\"\n---\nYou review.\nBe kind."},)"
                         R"("path":"{home}/.claude/agents/reviewer.md"}],"homePath":"{home}"})"));
}

TEST_F(AgentGuestSubagent, CodexAndOpenCodeWriteTheirOwnFormats) {
  // In TOML a key after a table header belongs to that table, so the description and instructions
  // must come before the first [[skills.config]]. The prompt sits in a quoted TOML string, hence
  // \\n here where claude-code has \n. Each skill path gets /SKILL.md appended.
  EXPECT_EQ(call("codex", "subagent-plan", input().dump()).value(),
            replace_home(R"({"agentId":"codex","diagnostics":["subagent_native_load_unverified",)"
                         R"("subagent_codex_skills_configured"],"files":[{"content":{"kind":"text","text":)"
                         R"("name = \"reviewer\"\ndescription = \"Reviews \\\"code\\\"\"\n)"
                         R"(developer_instructions = \"You review.\\nBe kind.\"\n\n[[skills.config]]\n)"
                         R"(path = \"/lib/lint/SKILL.md\"\nenabled = true\n\n[[skills.config]]\n)"
                         R"(path = \"/lib/docs/SKILL.md\"\nenabled = true\n"},"path":"{home}/.codex/agents/reviewer.toml"}],)"
                         R"("homePath":"{home}"})"));
  // A prompt of whitespace alone counts as no prompt for codex.
  EXPECT_EQ(refusal("codex", "subagent-plan", input("reviewer", true, " \n\t").dump()), "subagent_native_prompt_required");

  // The front matter has no name; the name appears only in the file name. The permission keys come
  // out sorted, docs before lint, unlike the lists of the other agents.
  EXPECT_EQ(call("opencode", "subagent-plan", input().dump()).value(),
            replace_home(R"({"agentId":"opencode","diagnostics":["subagent_native_load_unverified",)"
                         R"("subagent_opencode_skill_permissions"],"files":[{"content":{"kind":"text","text":)"
                         R"("---\ndescription: \"Reviews \\\"code\\\"\"\nmode: subagent\n)"
                         R"(permission: {\"skill\":{\"docs\":\"allow\",\"lint\":\"allow\"}}\n---\nYou review.\nBe kind."},)"
                         R"("path":"{home}/.config/opencode/agents/reviewer.md"}],"homePath":"{home}"})"));
  // Opencode accepts an empty prompt, and the file then ends right after the closing line of the
  // front matter.
  EXPECT_EQ(call("opencode", "subagent-plan", input("reviewer", false, "").dump()).value(),
            replace_home(R"({"agentId":"opencode","diagnostics":["subagent_native_load_unverified"],"files":[)"
                         R"({"content":{"kind":"text","text":"---\ndescription: \"Reviews \\\"code\\\"\"\nmode: subagent\n---\n"},)"
                         R"("path":"{home}/.config/opencode/agents/reviewer.md"}],"homePath":"{home}"})"));
}

TEST_F(AgentGuestSubagent, CodexFilesReadBackAsTheTextsGivenWhateverControlCharactersTheyHold) {
  // TOML refuses U+0000-U+0008, U+000A-U+001F and U+007F raw; C1 characters come along for YAML.
  const std::string texts[] = {"del\x7f here", "bell\x07 nul\x1f", "tab\tand line\nbreak", "c1 \xc2\x85\xc2\x9f end"};
  for (const std::string& text : texts) {
    Json given = input("reviewer", false, "Prompt " + text);
    given["definition"]["description"] = text;
    const Json plan = Json::parse(call("codex", "subagent-plan", given.dump()).value());
    const std::string file = plan["files"][0]["content"]["text"].get<std::string>();
    // Checked on the raw text first, so a parser that tolerated the character could not hide it.
    EXPECT_EQ(file.find('\x7f'), std::string::npos);
    toml::table parsed;
    try {
      parsed = toml::parse(file);
    } catch (const toml::parse_error& error) {
      // FAIL leaves the test body at once, so the checks below see a table that was really parsed.
      FAIL() << error.description() << "\n" << file;
    }
    // A key that is absent reads as an empty string and so differs from each of these texts.
    EXPECT_EQ(parsed["description"].value_or(std::string()), text);
    EXPECT_EQ(parsed["developer_instructions"].value_or(std::string()), "Prompt " + text);

    const Json claude = Json::parse(call("claude-code", "subagent-plan", given.dump()).value());
    const std::string front_matter = claude["files"][0]["content"]["text"].get<std::string>();
    // The opening line of dashes has no line break before it, so the search finds the closing one.
    // The check stops there because the prompt after it may hold such characters as they are.
    EXPECT_EQ(front_matter.substr(0, front_matter.find("\n---\n")).find_first_of("\x7f\x07\x1f"), std::string::npos)
        << front_matter;
  }
}

TEST_F(AgentGuestSubagent, OpenClawPlacesAWorkspaceAndAnEntryInItsJson5Configuration) {
  // Openclaw has to be set up already: with no configuration file the plan is refused.
  EXPECT_EQ(refusal("openclaw", "subagent-plan", input().dump()), "subagent_native_setup_required");
  // Comments, unquoted keys, single quotes and trailing commas are all JSON5, and a strict JSON
  // parser would reject them. The allowAgents list names helper but not reviewer, which leads to
  // the delegation diagnostic below.
  write(".openclaw/openclaw.json",
        "// OpenClaw settings\n{\n  agents: {\n    ownership: 'explicit',\n    entries: {\n"
        "      main: { subagents: { allowAgents: ['helper',], }, }, /* not us */\n    },\n  },\n}\n");
  const std::string workspace = "{home}/.openclaw/workspaces/orvane/reviewer";
  // The prompt becomes the workspace's AGENTS.md. The configuration is not rewritten as text: a
  // json_entry gives the key path and the value to place there. The description is not part of
  // that value.
  EXPECT_EQ(call("openclaw", "subagent-plan", input().dump()).value(),
            replace_home(R"({"agentId":"openclaw","diagnostics":["subagent_native_load_unverified",)"
                         R"("subagent_delegation_permission_required","subagent_openclaw_description_local"],)"
                         R"("files":[{"content":{"kind":"text","text":"You review.\nBe kind."},"path":")" +
                         workspace + R"(/AGENTS.md"},{"content":{"keys":["agents","entries","reviewer"],"kind":"json_entry",)"
                         R"("value":{"name":"reviewer","skills":["lint","docs"],"workspace":")" + workspace +
                         R"("}},"path":"{home}/.openclaw/openclaw.json"}],"homePath":"{home}"})"));

  // The wildcard covers reviewer too, so the delegation diagnostic is gone.
  write(".openclaw/openclaw.json", "{agents: {ownership: 'explicit', entries: {main: {subagents: {allowAgents: ['*']}}}}}");
  EXPECT_EQ(answer("openclaw", "subagent-plan", input())["diagnostics"],
            Json::array({"subagent_native_load_unverified", "subagent_openclaw_description_local"}));
  // With no skills the entry has no skills key. The parentheses around Json keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ(answer("openclaw", "subagent-plan", input("reviewer", false))["files"][1]["content"]["value"],
            (Json{{"name", "reviewer"}, {"workspace", replace_home(workspace)}}));
  // The name main is already an entry in the configuration above and is refused.
  EXPECT_EQ(refusal("openclaw", "subagent-plan", input("main").dump()), "subagent_native_name_reserved");
  // A configuration that breaks off gets its own code, distinct from the one for a file that is
  // not there.
  write(".openclaw/openclaw.json", "{agents: ");
  EXPECT_EQ(refusal("openclaw", "subagent-plan", input().dump()), "subagent_native_config_invalid");
}

TEST_F(AgentGuestSubagent, ChecksTheInputAndTheNativeName) {
  for (std::string_view agent : all_agents) {
    // The definition has a name but lacks its other fields. Openclaw gives this code as well,
    // although no configuration is written in this test, so the input is checked before the setup.
    EXPECT_EQ(refusal(agent, "subagent-plan", R"({"home":"/h","definition":{"name":"x"}})"), "subagent_invalid_input");
    // Covers a leading dash, one character over the limit, an empty name, a space and a letter
    // outside ASCII.
    for (const std::string& name : {std::string("-x"), std::string(257, 'a'), std::string(""), std::string("a b"),
                                    std::string("caf\u00e9")}) {
      EXPECT_EQ(refusal(agent, "subagent-plan", input(name).dump()), "subagent_native_name_invalid") << agent;
    }
  }
  // 256 characters are still accepted, which with the refused 257 above fixes the limit from both
  // sides.
  EXPECT_TRUE(call("claude-code", "subagent-plan", input(std::string(256, 'a')).dump()).has_value());
}

}  // namespace
}  // namespace orvane::extension_runtime
