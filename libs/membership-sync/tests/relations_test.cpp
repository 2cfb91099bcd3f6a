// Reference checks of merged trees.

#include <functional>

#include <gtest/gtest.h>

#include "merge_fixture.hpp"
#include "orvane/snapshot-format/documents.hpp"

namespace orvane::membership_sync {
namespace {

using namespace testing;

// Checks how references that do not hold in a merged tree are turned into conflicts. The tests
// edit the encoded library() and pass it to relations::conflicts, which fails on a tree it cannot
// read, or to relationship_conflicts, which answers such a tree with a single conflict on the
// whole tree. Each result pairs a conflict with the related places, such as a missing skill's
// folder with the fields that name it. The last test reaches the same check through
// merge_snapshots.
template <typename Record>
SnapshotFile document(const Record& record) {
  auto text = snapshot_format::write_document(record);
  EXPECT_TRUE(text);
  return file(text ? *text : "");
}

// A candidate's file name is a key derived from its kind and relative path, so the path is
// computed here and not spelled out.
std::string candidate_path(std::string_view relative) {
  return "sources/" + library_source_key() + "/candidates/" + paths::candidate_key("skill", relative) + ".json";
}

const SnapshotConflict alpha_origins = reference("library/skills/alpha/object.json", "/origins");
const SnapshotConflict beta_origins = reference("library/skills/beta/object.json", "/origins");

// An origin whose relative path has no candidate file under the source becomes a dangling
// reference.
model::SkillObject object_with_origins(std::string name, std::vector<std::string> relatives) {
  model::SkillObject object{std::move(name), {}, std::nullopt};
  for (auto& relative : relatives) object.origins.insert({library_source_key(), "skill", std::move(relative)});
  return object;
}

// An intent counts as a reference even when it is false. The name x~y is written in two ways:
// x%7Ey in the folder path and x~0y in the JSON pointer, where ~ is escaped as ~0.
TEST(RelationConflicts, MissingSkillGroupsEveryPlaceThatNamesIt) {
  SnapshotFileTree tree = without(encoded(library()), "library/skills/beta/");
  tree = with(tree, "settings/agents/codex/skill-intents.json", file(R"({"beta": false, "x~y": true})"));
  auto found = relations::conflicts(tree);
  ASSERT_TRUE(found) << found.error();
  std::vector<RelationConflict> expected{
      {reference("library/skills/beta/"),
       {reference("library/subagents/reviewer/object.json", "/skills"),
        reference("settings/agents/claude-code/skill-intents.json", "/beta"),
        reference("settings/agents/codex/skill-intents.json", "/beta")}},
      {reference("library/skills/x%7Ey/"), {reference("settings/agents/codex/skill-intents.json", "/x~0y")}},
  };
  EXPECT_EQ(*found, expected);
}

TEST(RelationConflicts, OriginsAndAgentArguments) {
  struct Case {
    std::string name;
    std::function<void(SnapshotFileTree&)> edit;
    std::vector<RelationConflict> expected;
  };
  const std::vector<Case> cases{
      {"two origins, one without its candidate: the entries join",
       [](SnapshotFileTree& tree) {
         // The candidate for gamma exists and the one for delta does not, so only delta is listed.
         tree["library/skills/alpha/object.json"] = document(object_with_origins("alpha", {"gamma", "delta"}));
       },
       {{alpha_origins, {reference(candidate_path("delta"))}}}},
      {"an origin claimed by two skills",
       [](SnapshotFileTree& tree) {
         tree["library/skills/alpha/object.json"] = document(object_with_origins("alpha", {"beta"}));
       },
       {{alpha_origins, {beta_origins}}}},
      {"a candidate that is not managed",
       [](SnapshotFileTree& tree) {
         // The candidate file exists but is still pending, so the related place is its /decision
         // field and not the file as a whole.
         tree[candidate_path("beta")] = document(candidate("beta", "beta", model::CandidateDisposition::Pending));
       },
       {{beta_origins, {reference(candidate_path("beta"), "/decision")}}}},
      {"a missing source",
       [](SnapshotFileTree& tree) { tree = without(tree, "sources/"); },
       {{beta_origins, {reference("sources/" + library_source_key() + "/")}}}},
      {"agent arguments while none are configured",
       [](SnapshotFileTree& tree) {
         // Default preferences leave agent arguments unconfigured. The claude-code file comes from
         // library(), and the codex file counts although its list is empty.
         tree["settings/preferences.json"] = document(model::PortablePreferences{});
         tree["settings/agents/codex/invocation.json"] = file("{\"arguments\": []}\n");
       },
       {{reference("settings/preferences.json", "/agentArgumentsConfigured"),
         {reference("settings/agents/claude-code/invocation.json"), reference("settings/agents/codex/invocation.json")}}}},
  };
  for (const Case& c : cases) {
    SnapshotFileTree tree = encoded(library());
    c.edit(tree);
    auto found = relations::conflicts(tree);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_EQ(*found, c.expected) << c.name;
    // Broken references are passed on as they are, with no whole-tree conflict added to them.
    EXPECT_EQ(relationship_conflicts(tree), c.expected) << c.name;
  }
}

TEST(RelationConflicts, TreeBrokenOtherwiseIsOneWholeTreeConflict) {
  SnapshotFileTree valid = encoded(library());
  EXPECT_TRUE(relationship_conflicts(valid).empty());
  const std::vector<RelationConflict> whole{{reference(""), {}}};
  // References hold, but a skill lost its manifest.
  EXPECT_EQ(relationship_conflicts(without(valid, "library/skills/alpha/content/SKILL.md")), whole);
  // Not even a snapshot graph.
  SnapshotFileTree stray = with(valid, "stray.txt", file("x\n"));
  // The first function fails outright on this tree, and the second turns that failure into the
  // same whole-tree conflict as above.
  EXPECT_FALSE(relations::conflicts(stray));
  EXPECT_EQ(relationship_conflicts(stray), whole);
}

// Local drops beta with everything that named it, while remote adds a writer naming beta. The two
// sides touch different paths, so the files merge cleanly and only the reference check finds the
// problem.
TEST_F(MergeTest, CleanFileMergeThatBreaksAReferenceIsAConflict) {
  auto local = library();
  local.skills.erase("beta");
  local.subagents.clear();
  for (auto& [id, agent] : local.agents) agent.skill_intents.clear();
  auto remote = library();
  remote.subagents["writer"] = {{"writer", "Writes", {{"skill", "beta"}}}, "You write.\n"};

  auto outcome = merge_snapshots(encoded(library()), encoded(local), encoded(remote), merger);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->value,
            (SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{{reference("library/skills/beta/")}}}).value);
}

}  // namespace
}  // namespace orvane::membership_sync
