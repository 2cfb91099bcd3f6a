/*
 * Exercises the check that decides where an agent's skill folder may lie, and the creation of that
 * folder. Validation only judges a pair of home and root; the ensuring call refuses the same kinds
 * of path and otherwise makes the missing folders. Both results go through one helper that turns
 * them into text, so a success compares as "ok" and a refusal by its exact message. The layouts
 * are built in a temporary home, where a link or plain file in the path can be told from a folder
 * that is merely absent.
 */
#include "entries_fixture.hpp"
#include "agents/agent_root.hpp"

namespace orvane::persistence {
namespace {

using agents::agent_root::ensure_agent_root;
using agents::agent_root::validate_agent_root;
using testing::TemporaryHome;

class AgentRoot : public TemporaryHome {
protected:
  std::filesystem::path home_path_ = folder("home");
};

// Flattens both outcomes into one string, so a table row needs a single expected value.
std::string failure_of(const base::Result<void, state::EntryFailure>& result) {
  return result ? "ok" : std::string(result.error().message());
}

TEST_F(AgentRoot, ValidationTable) {
  // The link .codex leads to a real folder that holds a real skills folder. A check that followed
  // links would find nothing wrong there, so the refusal must come from looking at .codex itself.
  folder("home/.claude/skills");
  folder("elsewhere/skills");
  link("home/.codex", at("elsewhere"));
  file("home/.file", "x");
  folder("home/real");
  struct Case {
    std::filesystem::path home;
    std::filesystem::path root;
    std::string expected;
  };
  // Absent folders are accepted, the home included, since they can still be made. The home-sibling
  // row begins with the same characters as the home, so a plain text prefix test would wrongly let
  // it in.
  const std::vector<Case> cases = {
      {home_path_, home_path_, "ok"},
      {home_path_, home_path_ / ".claude/skills", "ok"},
      {home_path_, home_path_ / "not-yet/skills", "ok"},
      {"home", home_path_ / "x", "Agent home and root must be absolute paths"},
      {home_path_, at("elsewhere/skills"), "Agent root is outside the configured home"},
      {home_path_, at("home-sibling/skills"), "Agent root is outside the configured home"},
      {home_path_, home_path_ / ".codex/skills", "Agent root is a symbolic link or junction"},
      {home_path_, home_path_ / ".file/skills", "Agent root is not a directory"},
      {home_path_, home_path_ / "real/../x", "Agent root contains an unsafe path component"},
      // Refused before the walk: a ".." cannot hide behind a folder that is not there yet.
      {home_path_, home_path_ / "missing/../x", "Agent root contains an unsafe path component"},
      {at("missing-home"), at("missing-home/../x"), "Agent root contains an unsafe path component"},
      {at("home/.codex"), at("home/.codex/skills"), "Agent home is a symbolic link or junction"},
      {at("home/.file"), at("home/.file/skills"), "Agent home is not a directory"},
      {at("missing-home"), at("missing-home/.claude/skills"), "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(validate_agent_root(c.home, c.root)), c.expected) << c.home << " " << c.root;
  }
}

// Links are refused at the home and below it, not above: linked-parent is a link, yet the folder
// is made behind it in real-parent.
TEST_F(AgentRoot, LinkAboveTheHomeIsAccepted) {
  folder("real-parent/home/.claude");
  auto parent_link = link("linked-parent", at("real-parent"));
  EXPECT_EQ(failure_of(ensure_agent_root(parent_link / "home", parent_link / "home/.claude/skills")), "ok");
  EXPECT_TRUE(std::filesystem::is_directory(at("real-parent/home/.claude/skills")));
}

TEST_F(AgentRoot, EnsureCreatesHomeAndRootOneLevelAtATime) {
  const auto home = at("new/home");
  EXPECT_EQ(failure_of(ensure_agent_root(home, home / ".claude/skills")), "ok");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".claude/skills"));
  EXPECT_EQ(failure_of(ensure_agent_root(home, home / ".claude/skills")), "ok");  // already there

  EXPECT_EQ(failure_of(ensure_agent_root(home_path_, home_path_ / "made/../x")),
            "Agent root contains an unsafe path component");
  EXPECT_FALSE(present(home_path_ / "made"));  // refused before anything is made
  EXPECT_FALSE(present(home_path_ / "x"));

  folder("outside");
  link("home/.opencode", at("outside"));
  // The refusal has to come before any creation, or skills would appear in outside, beyond the
  // home.
  EXPECT_EQ(failure_of(ensure_agent_root(home_path_, home_path_ / ".opencode/skills")),
            "Agent root is a symbolic link or junction");
  EXPECT_FALSE(present(at("outside/skills")));
}

}  // namespace
}  // namespace orvane::persistence
