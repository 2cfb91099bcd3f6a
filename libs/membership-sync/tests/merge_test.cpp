// The object pass and the path pass of the three-way merge, with the real git text merger.

#include <optional>

#include <gtest/gtest.h>

#include "merge_fixture.hpp"

namespace orvane::membership_sync {
namespace {

using namespace testing;

// Checks merge_candidate, which gives a merged tree together with a list of conflicts, and
// merge_snapshots, whose outcome holds either a merged tree or conflicts. Small hand-written trees
// go straight to merge_candidate, since they need not form a whole snapshot; the tests of
// merge_snapshots start from the encoded library() and edit it. The trees are passed as base,
// local, remote, with the text merger last. A conflicted path is left out of the candidate tree
// while the other paths are still merged. The last test holds merge_over_unchanged_remote to the
// result of the full merge.
constexpr auto kFile = SnapshotConflictKind::File;

const std::string note = "library/skills/alpha/content/notes.txt";
// Five lines keep untouched lines between an edit of the first and an edit of the last, so git can
// take both. Edits of neighbouring lines would conflict.
const std::string lines = "one\ntwo\nthree\nfour\nfive\n";

// Each row is one path seen in three trees, where nullopt means that the side has no such file.
// Rows with a conflict also have no merged entry.
TEST_F(MergeTest, PathPassDecisionTable) {
  struct Case {
    std::string name;
    std::optional<SnapshotFile> base, local, remote;
    std::optional<SnapshotFile> merged;  // the entry in the merged tree
    bool conflict = false;               // a "file" conflict at the path instead
    // The last two rows replace this path to show that a .json file below content/ takes the text
    // route, not the JSON one.
    std::string path = note;
  };
  const SnapshotFile original = file(lines);
  const SnapshotFile first = file("ONE\ntwo\nthree\nfour\nfive\n");
  const SnapshotFile last = file("one\ntwo\nthree\nfour\nFIVE\n");
  const SnapshotFile other_first = file("uno\ntwo\nthree\nfour\nfive\n");
  const SnapshotFile both = file("ONE\ntwo\nthree\nfour\nFIVE\n");
  // The byte 0xff cannot occur in UTF-8, so these files are not text even though they hold no zero
  // byte.
  const SnapshotFile binary{{0xff, 0xfe, 'a', '\n'}, false};
  const SnapshotFile binary_edit{{0xff, 0xfe, 'b', '\n'}, false};
  // In its row base and local are plain text, and only remote carries the zero byte.
  const SnapshotFile zero{{'o', 'n', 'e', 0, '\n'}, false};
  // In the flag row local changes only the executable flag and remote only the bytes, so the
  // result joins last.bytes with true. In the first JSON row local changes a, remote changes c,
  // and the b line between them keeps the edits apart, which gives 10, 2, 30. In the last row base
  // and remote are equal, so local's text is taken and its broken syntax raises no error.
  const std::vector<Case> cases{
      {"both sides made the same change", original, first, first, first},
      {"both sides added the same file", std::nullopt, first, first, first},
      {"added locally", std::nullopt, first, std::nullopt, first},
      {"added remotely", std::nullopt, std::nullopt, first, first},
      {"changed remotely only", original, original, last, last},
      {"changed locally only", original, first, original, first},
      {"removed remotely, untouched locally", original, original, std::nullopt, std::nullopt},
      {"removed locally, untouched remotely", original, std::nullopt, original, std::nullopt},
      {"removed on both sides", original, std::nullopt, std::nullopt, std::nullopt},
      {"added on both sides, different", std::nullopt, first, last, std::nullopt, true},
      {"changed on both sides, different lines", original, first, last, both},
      {"changed on both sides, same line", original, first, other_first, std::nullopt, true},
      {"changed locally, removed remotely", original, first, std::nullopt, std::nullopt, true},
      {"removed locally, changed remotely", original, std::nullopt, last, std::nullopt, true},
      {"binary changed on both sides", binary, binary_edit, file("text\n"), std::nullopt, true},
      {"a zero byte on one side", original, first, zero, std::nullopt, true},
      {"only the flag changed locally", original, file(lines, true), last, SnapshotFile{last.bytes, true}},
      {"JSON under content merges as text", file("{\n\"a\": 1,\n\"b\": 2,\n\"c\": 3\n}\n"),
       file("{\n\"a\": 10,\n\"b\": 2,\n\"c\": 3\n}\n"), file("{\n\"a\": 1,\n\"b\": 2,\n\"c\": 30\n}\n"),
       file("{\n\"a\": 10,\n\"b\": 2,\n\"c\": 30\n}\n"), false, "library/skills/alpha/content/notes.json"},
      {"broken JSON under content is only text", file("{\n"), file("{\nx\n"), file("{\n"), file("{\nx\n"), false,
       "library/skills/alpha/content/notes.json"},
  };
  for (const Case& c : cases) {
    // A missing side becomes an empty tree, so absence is tested as a path that the tree does not
    // contain.
    auto tree = [&](const std::optional<SnapshotFile>& side) {
      return side ? SnapshotFileTree{{c.path, *side}} : SnapshotFileTree{};
    };
    auto merged = merge_candidate(tree(c.base), tree(c.local), tree(c.remote), merger);
    // A conflict is not an error: the conflict rows must return a value here too.
    ASSERT_TRUE(merged) << c.name << ": " << merged.error();
    // For a conflict row the expected tree is empty, so this also checks that no side's version
    // slipped into the candidate.
    EXPECT_EQ(merged->tree, tree(c.merged)) << c.name;
    std::vector<SnapshotConflict> expected;
    if (c.conflict) expected.push_back(conflict(c.path, "", kFile));
    EXPECT_EQ(merged->conflicts, expected) << c.name;
  }
}

// Runs through all eight combinations of the three flags. The text edits touch different lines and
// merge cleanly, so only the flag varies. With base and local true and remote false, only remote
// changed the flag and the result is false; with base and remote false and local true, local's
// true stands.
TEST_F(MergeTest, ExecutableFlagOfATextMergeFollowsTheSideThatChangedIt) {
  struct Case {
    bool base, local, remote, merged;
  };
  // Local's flag unless only the remote side changed it.
  const std::vector<Case> cases{
      {false, false, false, false}, {false, true, false, true}, {false, false, true, true},
      {false, true, true, true},    {true, false, true, false}, {true, true, false, false},
      {true, false, false, false},  {true, true, true, true},
  };
  for (const Case& c : cases) {
    SnapshotFileTree base{{note, file(lines, c.base)}};
    SnapshotFileTree local{{note, file("ONE\ntwo\nthree\nfour\nfive\n", c.local)}};
    SnapshotFileTree remote{{note, file("one\ntwo\nthree\nfour\nFIVE\n", c.remote)}};
    auto merged = merge_candidate(base, local, remote, merger);
    ASSERT_TRUE(merged) << merged.error();
    ASSERT_TRUE(merged->conflicts.empty());
    SnapshotFileTree expected{{note, file("ONE\ntwo\nthree\nfour\nFIVE\n", c.merged)}};
    EXPECT_EQ(merged->tree, expected) << c.base << c.local << c.remote;
  }
}

// Runs both ways round, because the result must not depend on which side deleted the skill. One
// conflict on the folder, written with its trailing slash and no pointer, stands for the edited
// SKILL.md and the added file together.
TEST_F(MergeTest, SkillDeletedOnOneSideAndEditedOnTheOtherIsOneObjectConflict) {
  SnapshotFileTree base = encoded(library());
  SnapshotFileTree deleted = without(base, "library/skills/alpha/");
  // Edits that would each conflict on their own give no conflicts under the root.
  SnapshotFileTree edited = with(base, "library/skills/alpha/content/SKILL.md", file("# Alpha, edited\n"));
  edited = with(edited, "library/skills/alpha/content/added.txt", file("new\n"));

  for (bool local_deleted : {true, false}) {
    auto outcome = local_deleted ? merge_snapshots(base, deleted, edited, merger)
                                 : merge_snapshots(base, edited, deleted, merger);
    ASSERT_TRUE(outcome) << outcome.error();
    auto* conflicts = std::get_if<SnapshotMergeOutcome::Conflicts>(&outcome->value);
    ASSERT_NE(conflicts, nullptr);
    EXPECT_EQ(conflicts->conflicts, (std::vector{conflict("library/skills/alpha/", "",
                                                          SnapshotConflictKind::ObjectDeletedAndEdited)}));
  }

  // Left untouched on the other side, the skill is simply deleted.
  auto outcome = merge_snapshots(base, deleted, base, merger);
  ASSERT_TRUE(outcome) << outcome.error();
  // Comparing the whole variant proves both that the outcome is a merge and that its tree is
  // exactly the deleted side.
  EXPECT_EQ(outcome->value, (SnapshotMergeOutcome{SnapshotMergeOutcome::Merged{deleted}}).value);
}

// The names a, a-b/x and a.txt share a string prefix, and as bytes '-' and '.' sort before '/', so
// the last two fall between a and anything below a/. A conflict at a must therefore match that
// path exactly: both neighbours still take remote's change.
TEST_F(MergeTest, ConflictAtAPathDoesNotHideItsNeighbours) {
  const std::string prefix = "library/skills/alpha/content/";
  SnapshotFileTree base{{prefix + "a", file(lines)}, {prefix + "a-b/x", file("x\n")}, {prefix + "a.txt", file("t\n")}};
  SnapshotFileTree local = with(base, prefix + "a", file("ONE\ntwo\nthree\nfour\nfive\n"));
  SnapshotFileTree remote = with(base, prefix + "a", file("uno\ntwo\nthree\nfour\nfive\n"));
  remote = with(remote, prefix + "a.txt", file("t, remote\n"));
  remote = with(remote, prefix + "a-b/x", file("x, remote\n"));

  auto merged = merge_candidate(base, local, remote, merger);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->conflicts, (std::vector{conflict(prefix + "a", "", kFile)}));
  SnapshotFileTree expected{{prefix + "a-b/x", file("x, remote\n")}, {prefix + "a.txt", file("t, remote\n")}};
  EXPECT_EQ(merged->tree, expected);
}

TEST_F(MergeTest, ObjectConflictCoversItsFolderOnly) {
  // "alpha/" conflicting leaves "alpha-2/" and "alphabet/" to the path pass.
  SnapshotFileTree base{{"library/skills/alpha/object.json", file("{}\n")},
                        {"library/skills/alpha/content/SKILL.md", file("a\n")}};
  SnapshotFileTree local = with(base, "library/skills/alpha-2/content/SKILL.md", file("b\n"));
  SnapshotFileTree remote = without(base, "library/skills/alpha/");
  remote = with(remote, "library/skills/alphabet/content/SKILL.md", file("c\n"));
  // This edit turns remote's deletion into a conflict. Without it alpha would be untouched locally
  // and would simply be removed.
  local = with(local, "library/skills/alpha/content/SKILL.md", file("a, edited\n"));
  auto merged = merge_candidate(base, local, remote, merger);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->conflicts,
            (std::vector{conflict("library/skills/alpha/", "", SnapshotConflictKind::ObjectDeletedAndEdited)}));
  // The object.json of alpha is missing here as well, although local never changed it: the
  // conflict takes the whole folder out of the candidate, not only the edited file.
  SnapshotFileTree expected{{"library/skills/alpha-2/content/SKILL.md", file("b\n")},
                            {"library/skills/alphabet/content/SKILL.md", file("c\n")}};
  EXPECT_EQ(merged->tree, expected);
}

// Covers three points at which a merge returns an error in place of a value: decoding a side,
// reading a JSON document, and running the text merger.
TEST_F(MergeTest, FailuresEndTheMerge) {
  SnapshotFileTree base = encoded(library());
  // The word tru is not a JSON literal, so this tree fails as invalid JSON, while the next one
  // fails on a path the format does not know. The two codes tell which side was reported.
  SnapshotFileTree broken = with(base, "settings/preferences.json", file("{\"agentArgumentsConfigured\": tru}"));
  SnapshotFileTree unknown = with(base, "stray.txt", file("x\n"));

  // The first side that is no snapshot, in the order base, local, remote.
  auto outcome = merge_snapshots(base, unknown, broken, merger);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "unknown_snapshot_file");
  outcome = merge_snapshots(broken, unknown, base, merger);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "invalid_json");

  // A document that the JSON route must read.
  const std::string path = "settings/preferences.json";
  // All three documents differ, so comparing bytes cannot settle the path and the merge has to
  // read them. Remote names the key "a" twice, which is refused as invalid JSON.
  auto candidate = merge_candidate({{path, file("{\"a\": 1}")}}, {{path, file("{\"a\": 2}")}},
                                   {{path, file("{\"a\": 1, \"a\": 3}")}}, merger);
  ASSERT_FALSE(candidate);
  EXPECT_EQ(candidate.error().code(), "invalid_json");

  // The text merger's own failure.
  auto missing_git = make_merger(home.path() / "no-git");
  // These are the same separate-line edits that merge cleanly in the decision table, so the
  // failure can only come from the merger passed in.
  candidate = merge_candidate({{note, file(lines)}}, {{note, file("ONE\ntwo\nthree\nfour\nfive\n")}},
                              {{note, file("one\ntwo\nthree\nfour\nFIVE\n")}}, missing_git);
  ASSERT_FALSE(candidate);
  EXPECT_EQ(candidate.error().kind(), SnapshotError::Kind::TextMergeUnavailable);
}

TEST_F(MergeTest, IndependentChangesMergeIntoAValidSnapshot) {
  auto snapshot = library();
  SnapshotFileTree base = encoded(snapshot);
  auto local_model = snapshot;
  local_model.skills["alpha"].files["notes.txt"] = {bytes("FIRST\nsecond\nthird\nfourth\n"), false};
  local_model.preferences.theme = model::Theme::Dark;
  auto remote_model = snapshot;
  remote_model.skills["alpha"].files["notes.txt"] = {bytes("first\nsecond\nthird\nFOURTH\n"), false};
  remote_model.skills["delta"] = skill("delta", "# Delta\n");
  // The intent arrives together with the skill it names. Without the skill in the merged tree it
  // would be a reference conflict.
  remote_model.agents["codex"].skill_intents["delta"] = true;

  auto outcome = merge_snapshots(base, encoded(local_model), encoded(remote_model), merger);
  ASSERT_TRUE(outcome) << outcome.error();
  auto* merged = std::get_if<SnapshotMergeOutcome::Merged>(&outcome->value);
  ASSERT_NE(merged, nullptr);
  // Starts from local's changes and adds remote's: the fourth line of the notes, the new skill and
  // its intent. Comparing encoded trees also checks that the merged documents are in the encoder's
  // own form.
  auto expected = local_model;
  expected.skills["alpha"].files["notes.txt"] = {bytes("FIRST\nsecond\nthird\nFOURTH\n"), false};
  expected.skills["delta"] = remote_model.skills["delta"];
  expected.agents["codex"].skill_intents["delta"] = true;
  EXPECT_EQ(merged->tree, encoded(expected));
}

// Over a remote that is the base itself, the merge needs no reading of either side: it gives
// what the full merge gives.
TEST_F(MergeTest, AMergeOverAnUnchangedRemoteIsTheFullMergesOutcome) {
  const auto snapshot = library();
  const SnapshotFileTree base = encoded(snapshot);
  auto edited = snapshot;
  edited.skills["alpha"].files["notes.txt"] = {bytes("FIRST\nsecond\n"), false};
  edited.skills["delta"] = skill("delta", "# Delta\n");
  edited.agents["codex"].skill_intents["delta"] = true;
  auto removed = snapshot;
  // Nothing in library() refers to alpha, so removing it alone leaves a sound snapshot, as the
  // deletion test above shows.
  removed.skills.erase("alpha");
  const std::vector<std::pair<std::string, SnapshotFileTree>> cases{
      {"nothing changed", base},
      {"a file edited, a skill and an intent added", encoded(edited)},
      {"a skill removed", encoded(removed)},
      {"a skill's executable flag changed",
       with(base, "library/skills/alpha/content/scripts/run.sh",
            file("#!/bin/sh\necho one\necho two\necho three\necho four\n", false))},
  };
  for (const auto& [name, local] : cases) {
    // The base is passed as remote too, so local's changes are the only ones the full merge can
    // find.
    auto full = merge_snapshots(base, local, base, merger);
    ASSERT_TRUE(full) << name << ": " << full.error();
    auto quick = merge_over_unchanged_remote(local);
    ASSERT_TRUE(quick) << name << ": " << quick.error();
    // Compares whole outcomes, so the right tree under the wrong alternative would fail as well.
    EXPECT_EQ(*quick, *full) << name;
  }
}

}  // namespace
}  // namespace orvane::membership_sync
