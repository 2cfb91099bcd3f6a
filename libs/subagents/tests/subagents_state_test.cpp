/*
 * Checks the rules for changing subagents on plain values, with no store or files. Saving and
 * deleting leave the state as it is and return a mutation: pairs of the value before and after,
 * with nullopt for a side that does not exist, plus the subagent and installations that were
 * observed. The small builders below supply one shared state and library, and the tests compare
 * whole mutations, so an unexpected extra change fails too. The last test covers the rule that an
 * empty prompt needs a recent enough tool.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvane/subagents/empty_prompt_version.hpp"
#include "orvane/subagents/subagent_records.hpp"

using namespace orvane::subagents;
using orvane::agent_contracts::SubagentCapability;
using orvane::content_contracts::CenterSnapshot;

namespace {

// Revision 3 leaves room for a stale edit that gives 2. The member is the lower-case key of the
// library skill "Lint".
Subagent careful_reviewer() { return {"a-id", "Reviewer", "Reviews code", "Be careful", 3, {{"lint"}}}; }
Subagent writer() { return {"b-id", "Writer", "Writes docs", "", 1, {}}; }

// The agent id is part of the path, as in /home/u/.codex/agents/x.md, so two installations of one
// subagent differ in their files too.
SubagentInstallation installation_of(const std::string& subagent_id, const std::string& agent_id) {
  return {subagent_id, agent_id, 1, "/home/u", {{"/home/u/." + agent_id + "/agents/x.md", {NativeConfigContent::Text{"x"}}}}};
}

// The installation of b-id lies between the two of a-id, so the tests can see that others are
// skipped and the order of the state is kept.
SubagentsState stored_state() {
  return {{careful_reviewer(), writer()},
          {installation_of("a-id", "claude-code"), installation_of("b-id", "codex"), installation_of("a-id", "codex")}};
}

std::vector<CenterSnapshot> library() {
  std::vector<CenterSnapshot> skills;
  for (const char* name : {"Lint", "Format", "Docs"}) skills.push_back({std::string("id-") + name, {}, name, "v2-00", {}});
  return skills;
}

// One call of save with its expected outcome. A revision of nullopt stands for creating, a number
// for editing the subagent at that revision.
struct SaveCase {
  const char* label;
  std::string id;
  std::string name;
  std::string description;
  std::string prompt;
  std::vector<std::string> members;
  std::optional<std::uint64_t> revision;
  std::string outcome;  // "ok" or the failure code
};

// Folds success and failure into one string, so a single comparison per row covers both.
std::string outcome_of(const SubagentsState& state, const SaveCase& c) {
  auto result = state.save(c.id, c.name, c.description, c.prompt, c.members, c.revision, library());
  return result ? "ok" : std::string(result.error().code());
}

}  // namespace

TEST(SubagentsState, SaveChecksEveryValueInOrder) {
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // only "a".
  const std::string nul("a\0b", 3);
  // Limits count bytes after trimming. The first name is 2 + 256 + 3 = 261 bytes as given and
  // passes because white space is cut from both ends, also beyond ASCII. Names conflict without
  // regard to case, but a subagent does not conflict with itself.
  const std::vector<SaveCase> cases = {
      {"a name of 256 bytes after trimming", "new", " \t" + std::string(256, 'n') + "\xE3\x80\x80", "d", "", {}, {}, "ok"},
      {"a name of 257 bytes", "new", std::string(257, 'n'), "d", "", {}, {}, "subagent_name_invalid"},
      {"a name of white space only", "new", " \xE3\x80\x80\n", "d", "", {}, {}, "subagent_name_invalid"},
      {"a name holding NUL", "new", nul, "d", "", {}, {}, "subagent_name_invalid"},
      {"a name that is not UTF-8", "new", "bad\xFF", "d", "", {}, {}, "subagent_name_invalid"},
      // Names no agent can install, refused with the code an install would give.
      {"a name that climbs out", "new", "../evil", "d", "", {}, {}, "subagent_native_name_invalid"},
      {"a name with a folder", "new", "a/b", "d", "", {}, {}, "subagent_native_name_invalid"},
      {"a name with a backslash", "new", "a\\b", "d", "", {}, {}, "subagent_native_name_invalid"},
      {"a name of two dots", "new", " .. ", "d", "", {}, {}, "subagent_native_name_invalid"},
      {"a name with a tab inside", "new", "a\tb", "d", "", {}, {}, "subagent_native_name_invalid"},
      {"a name with U+007F", "new", "a\x7f", "d", "", {}, {}, "subagent_native_name_invalid"},
      {"a display name with blanks", "new", "Code Reviewer", "d", "", {}, {}, "ok"},
      {"a description of 65,536 bytes", "new", "N", " " + std::string(65'536, 'd') + " ", "", {}, {}, "ok"},
      {"a description of 65,537 bytes", "new", "N", std::string(65'537, 'd'), "", {}, {}, "subagent_description_too_long"},
      {"a blank description", "new", "N", " \n ", "", {}, {}, "subagent_description_required"},
      {"a prompt of 1 MiB", "new", "N", "d", std::string(1'048'576, 'p'), {}, {}, "ok"},
      {"a prompt one byte over", "new", "N", "d", std::string(1'048'577, 'p'), {}, {}, "subagent_prompt_invalid"},
      {"a prompt holding NUL", "new", "N", "d", nul, {}, {}, "subagent_prompt_invalid"},
      {"renaming to its own name in another case", "a-id", "rEVIEWER", "d", "", {}, 3, "ok"},
      {"another subagent's name in another case", "a-id", "WRITER", "d", "", {}, 3, "subagent_name_conflict"},
      {"a member that no library skill has", "new", "N", "d", "", {"Lint", "Nope"}, {}, "subagent_member_unavailable"},
      {"creating with a revision", "new", "N", "d", "", {}, 1, "subagent_state_stale"},
      {"editing without a revision", "a-id", "Reviewer", "d", "", {}, {}, "subagent_state_stale"},
      {"editing with an old revision", "a-id", "Reviewer", "d", "", {}, 2, "subagent_state_stale"},
      // The checks run in order: the stale revision is found before the unknown member.
      {"a stale edit with an unknown member", "a-id", "Reviewer", "d", "", {"Nope"}, 2, "subagent_state_stale"},
  };
  const SubagentsState state = stored_state();
  for (const auto& c : cases) EXPECT_EQ(outcome_of(state, c), c.outcome) << c.label;

  SubagentsState at_limit = stored_state();
  // An edit stores the revision plus one, and at the largest value that would wrap round to 0. The
  // description "d" differs from the stored one, so this save really needs a next revision and is
  // refused.
  at_limit.subagents[0].revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome_of(at_limit, {"", "a-id", "Reviewer", "d", "", {}, at_limit.subagents[0].revision, ""}),
            "subagent_state_invalid");
}

TEST(SubagentsState, SaveCreatesWithTrimmedTextsAndSortedMembers) {
  // The name and description are trimmed, but the prompt keeps its blanks. "lint" and "LINT" are
  // the same key and are stored once, and the keys are sorted, so "format" comes first although it
  // was given last.
  auto created = stored_state().save("new", "  Planner \n", "\tPlans work ", "  keep  ", {"lint", "LINT", "Format"},
                                     std::nullopt, library());
  ASSERT_TRUE(created.has_value());
  SubagentMutation expected;
  // There is no value before a create, and the new subagent starts at revision 1. Nothing existing
  // was relied on, so the observed values stay empty.
  expected.subagents.push_back({std::nullopt, Subagent{"new", "Planner", "Plans work", "  keep  ", 1, {{"format"}, {"lint"}}}});
  EXPECT_EQ(*created, expected);
}

TEST(SubagentsState, SaveOfAnEditObservesTheSubagentAndRaisesTheRevision) {
  const SubagentsState state = stored_state();
  // The given revision 3 matches the stored one, so the changed member list is accepted and stored
  // as revision 4.
  auto edited = state.save("a-id", "Reviewer", "Reviews code", "Be careful", {"docs"}, 3, library());
  ASSERT_TRUE(edited.has_value());
  Subagent after = careful_reviewer();
  after.revision = 4;
  after.members = {{"docs"}};
  SubagentMutation expected;
  expected.subagents.push_back({careful_reviewer(), after});
  // The subagent is observed as it was before the edit, at revision 3.
  expected.observed_subagents = {careful_reviewer()};
  // Both installations of a-id are observed, but the edit itself changes no installation, so the
  // mutation's own list of those stays empty.
  expected.installation_sets["a-id"] = {installation_of("a-id", "claude-code"), installation_of("a-id", "codex")};
  EXPECT_EQ(*edited, expected);

  // The stored values again: nothing to store, the revision stays.
  auto again = state.save("a-id", " Reviewer ", "Reviews code", "Be careful", {"Lint"}, 3, library());
  ASSERT_TRUE(again.has_value());
  // The name is trimmed and "Lint" becomes the key "lint", so the comparison is made on the
  // normalized values and finds no difference.
  EXPECT_TRUE(again->subagents.empty());
  EXPECT_TRUE(again->installations.empty());
  // Even a save without changes reports the subagent it relied on.
  EXPECT_EQ(again->observed_subagents, std::vector<Subagent>{careful_reviewer()});
}

TEST(SubagentsState, DeleteRemovesTheSubagentWithItsInstallationsInStateOrder) {
  const SubagentsState state = stored_state();
  auto deleted = state.delete_subagent("a-id", 3);
  ASSERT_TRUE(deleted.has_value());
  SubagentMutation expected;
  // A delete is a pair whose second side is nullopt, both for the subagent and for each of its
  // installations.
  expected.subagents.push_back({careful_reviewer(), std::nullopt});
  expected.installations.push_back({installation_of("a-id", "claude-code"), std::nullopt});
  expected.installations.push_back({installation_of("a-id", "codex"), std::nullopt});
  expected.observed_subagents = {careful_reviewer()};
  expected.installation_sets["a-id"] = {installation_of("a-id", "claude-code"), installation_of("a-id", "codex")};
  EXPECT_EQ(*deleted, expected);

  // A delete needs the current revision just as an edit does: 2 is stale because 3 is stored.
  EXPECT_EQ(state.delete_subagent("a-id", 2).error().code(), "subagent_state_stale");
  EXPECT_EQ(state.delete_subagent("missing", 1).error().code(), "subagent_not_found");
}

TEST(SubagentsState, FindsSubagentsAndInstallations) {
  const SubagentsState state = stored_state();
  EXPECT_EQ(*state.subagent("b-id"), writer());
  EXPECT_EQ(state.subagent("missing").error().code(), "subagent_not_found");
  EXPECT_EQ(state.installation("a-id", "codex"), std::optional(installation_of("a-id", "codex")));
  // The subagent and the agent have to match together. Both ids occur in the state but not as a
  // pair, and that gives nullopt, while an unknown subagent is an error.
  EXPECT_EQ(state.installation("b-id", "claude-code"), std::nullopt);
  EXPECT_EQ(state.observe("missing").error().code(), "subagent_not_found");
}

// An empty prompt is accepted only if the detected tool version reaches the minimum that the
// capability names. Without a detected version it is refused.
TEST(EmptyPromptVersion, TheDetectedToolVersionDecides) {
  struct Case {
    std::string prompt;
    std::optional<std::string> minimum;
    std::optional<std::string> detected;
    bool passes;
  };
  const std::optional<std::string> minimum = "2.1.281";
  // The version is found among other words, and leading v's are dropped, even two. A build suffix
  // as in 2.1.281+local still reaches 2.1.281, but the pre-release 2.1.281-beta.1 ranks below it.
  // With the minimum "latest", or with none, the empty prompt passes. The prompt " " is not empty,
  // so it passes even with no detected version.
  const std::vector<Case> cases = {
      {"", minimum, "2.1.281 (Claude Code)", true},
      {"", minimum, "Claude Code\t2.1.300 build", true},
      {"", minimum, "vv2.1.282", true},
      {"", minimum, "2.1.281+local", true},
      {"", minimum, "v2.1.280", false},
      {"", minimum, "2.1.281-beta.1", false},
      {"", minimum, std::nullopt, false},
      {"", minimum, "Claude Code", false},
      {"", minimum, "", false},
      {"", "latest", "2.0.0", true},
      {"", std::nullopt, std::nullopt, true},
      {" ", minimum, std::nullopt, true},
  };
  for (const auto& [prompt, min, detected, passes] : cases) {
    SubagentCapability capability{true, "claude_subagent", "new_session", min};
    auto result = validate_empty_prompt_version(prompt, capability, detected);
    EXPECT_EQ(result.has_value(), passes) << detected.value_or("(none)") << " against " << min.value_or("(none)");
    // Every refusal has the same code, whether the version is too old, unreadable or not known.
    if (!result) {
      EXPECT_EQ(result.error().code(), "subagent_empty_prompt_version_unsupported");
    }
  }
}
