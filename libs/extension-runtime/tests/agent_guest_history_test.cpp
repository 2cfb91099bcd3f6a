/*
 * Writes each agent's own kind of history into the temporary home, asks locate-history about it
 * and checks both the status and the list of projects. Claude-code is given JSON lines, codex and
 * opencode SQLite databases, and openclaw a JSON file per agent folder. Status and list are
 * separate results: a damaged source can lower the status while the projects that could be read
 * are still returned.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent_guest_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::extension_runtime {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Projects live outside the home, as real ones do; only a built-in agent may ask about them.
class AgentGuestHistory : public AgentGuest {
protected:
  void SetUp() override {
    // The folder is resolved once here, so the spelling written into the histories is the same one
    // expected back.
    first_ = (fs::canonical(projects_.path()) / "alpha").string();
    second_ = (fs::canonical(projects_.path()) / "beta").string();
    fs::create_directories(first_);
    fs::create_directories(second_);
    // This folder really exists, so its absence from the answers is due to lying under
    // node_modules.
    fs::create_directories(first_ + "/node_modules/pkg");
  }

  Json history(std::string_view agent) const { return answer(agent, "locate-history", home_input()); }

  // JSON arrays compare in order, so sorting here means the guest must answer in sorted order,
  // whatever order the history had.
  Json expected(std::string_view agent, std::string_view name, std::string_view status,
                std::vector<std::string> projects) const {
    std::ranges::sort(projects);
    return Json{{"capability", {{"id", agent}, {"name", name}}}, {"status", status}, {"projects", projects}};
  }

  base::TemporaryDirectory projects_ = base::testing::temporary_directory("projects-");
  std::string first_;
  std::string second_;
  std::string gone_ = "/nonexistent-project-folder/x";
};

TEST_F(AgentGuestHistory, ClaudeCodeReadsItsJsonLinesHistory) {
  EXPECT_EQ(history("claude-code"), expected("claude-code", "Claude Code", "missing", {}));
  // Only first_ and second_ survive: the repeat is merged, and the home (even with a trailing
  // slash), the node_modules folder, the vanished folder, the relative path and "/" are dropped.
  // The status is incompatible, yet the good lines still count.
  const std::string lines = Json{{"project", second_}}.dump() + "\n" + Json{{"project", first_}}.dump() +
                            "\r\nnot json\n\n" + Json{{"project", first_}}.dump() + "\n" +
                            Json{{"project", home().string() + "/"}}.dump() + "\n" +
                            Json{{"project", first_ + "/node_modules/pkg"}}.dump() + "\n" +
                            Json{{"project", gone_}}.dump() + "\n" + Json{{"project", "relative/x"}}.dump() + "\n" +
                            Json{{"project", "/"}}.dump() + "\n" + R"({"display":"no project"})" + "\n" +
                            R"({"project":7})";
  write(".claude/history.jsonl", lines);
  EXPECT_EQ(history("claude-code"), expected("claude-code", "Claude Code", "incompatible", {first_, second_}));

  // Reading ends at the bytes that are not UTF-8: first_ stands before them and is kept, second_
  // stands after them and is not reported.
  write(".claude/history.jsonl", Json{{"project", first_}}.dump() + "\n\xff\xfe\n" + Json{{"project", second_}}.dump());
  EXPECT_EQ(history("claude-code"), expected("claude-code", "Claude Code", "unreadable", {first_}));

  fs::remove(home() / ".claude/history.jsonl");
  // A named pipe must be treated as no history. An ordinary blocking open for reading would wait
  // for a writer, and none comes here, so the test would hang.
  ASSERT_EQ(::mkfifo((home() / ".claude/history.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(history("claude-code")["status"], "missing");
}

TEST_F(AgentGuestHistory, CodexQueriesTheFirstStateDatabaseThatAnswers) {
  EXPECT_EQ(history("codex"), expected("codex", "Codex", "missing", {}));
  // The repeat, the empty cwd, the home and the vanished folder are left out, and the status stays
  // available: unusable rows alone do not lower it.
  database(".codex/sqlite/state_5.sqlite",
           "CREATE TABLE threads(cwd TEXT); INSERT INTO threads VALUES ('" + second_ + "'), ('" + first_ + "'), ('" +
               first_ + "'), (''), ('" + home().string() + "'), ('" + gone_ + "');");
  EXPECT_EQ(history("codex"), expected("codex", "Codex", "available", {first_, second_}));

  // A first database of another shape is passed over for the next one.
  database(".codex/state_5.sqlite", "CREATE TABLE other(x TEXT);");
  EXPECT_EQ(history("codex"), expected("codex", "Codex", "available", {first_, second_}));
  // With only the database of the other shape left, the status is incompatible, not missing.
  fs::remove(home() / ".codex/sqlite/state_5.sqlite");
  EXPECT_EQ(history("codex"), expected("codex", "Codex", "incompatible", {}));
}

TEST_F(AgentGuestHistory, OpenCodeQueriesItsProjectTable) {
  // The NULL worktree is skipped without changing the status.
  database(".local/share/opencode/opencode.db",
           "CREATE TABLE project(worktree TEXT); INSERT INTO project VALUES ('" + second_ + "'), (NULL);");
  EXPECT_EQ(history("opencode"), expected("opencode", "OpenCode", "available", {second_}));
}

TEST_F(AgentGuestHistory, OpenClawReadsEveryAgentsSessions) {
  EXPECT_EQ(history("openclaw"), expected("openclaw", "OpenClaw", "missing", {}));
  folder(".openclaw/workspace");
  // Session one yields two projects, from cwd and from the nested workspaceDir. Session two has a
  // vanished folder and a cwd that is a number, and three is no object; both are passed over and
  // the status stays available.
  const Json sessions = {
      {"one", {{"cwd", first_}, {"systemPromptReport", {{"workspaceDir", second_}}}}},
      {"two", {{"workspace", gone_}, {"cwd", 5}}},
      {"three", "not an object"},
  };
  write(".openclaw/agents/main/sessions/sessions.json", sessions.dump());
  // An agent folder without a sessions file is no fault either.
  folder(".openclaw/agents/idle");
  EXPECT_EQ(history("openclaw"),
            expected("openclaw", "OpenClaw", "available", {first_, second_, at(".openclaw/workspace")}));
  // An array where an object is expected lowers the status, but the three projects found elsewhere
  // remain.
  write(".openclaw/agents/broken/sessions/sessions.json", "[1, 2]");
  EXPECT_EQ(history("openclaw")["status"], "incompatible");
  EXPECT_EQ(history("openclaw")["projects"].size(), 3u);
}

TEST_F(AgentGuestHistory, RefusesAHomeThatIsNotAbsolute) {
  EXPECT_EQ(refusal("codex", "locate-history", R"({"home":"home/me"})"), "invalid_path");
  EXPECT_EQ(refusal("codex", "locate-history", R"({"home":5})"), "invalid_arguments");
}

}  // namespace
}  // namespace orvane::extension_runtime
