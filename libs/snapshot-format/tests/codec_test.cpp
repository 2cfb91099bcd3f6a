/*
 * Checks how an account snapshot turns into a tree of files and back. The tests begin with a
 * shared sample snapshot or an empty one, encode it into a map from path to bytes plus executable
 * flag, and then compare paths and texts, decode the tree again, or change it and look at the
 * error code. For the sample, encoding and decoding must be exact inverses, since digests are
 * taken over the tree. decode_graph accepts some trees that decode_snapshot refuses, because
 * validation belongs to the latter.
 */
#include <functional>

#include <gtest/gtest.h>

#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::snapshot_format {
namespace {

using testing::bytes;
using testing::sample_snapshot;
using testing::sample_source_key;
using testing::text;

// The folder name is the encoded name key, not the display name: "Demo Skill" folds to "demo
// skill" and the space becomes %20. The snapshot's own map uses the unescaped key "demo skill", so
// both spellings occur in these tests.
const std::string skill_dir = "library/skills/demo%20skill/";

// Encodes afresh on every call, so a test can alter its tree without affecting another one.
SnapshotFileTree sample_tree() { return encode_snapshot(sample_snapshot()).value(); }

// Indexing inserts a missing path and overwrites an existing one, so the same helper adds a stray
// file or replaces a valid document. Replacing also resets the executable flag unless the caller
// passes true.
void put(SnapshotFileTree& tree, const std::string& path, std::string_view content, bool executable = false) {
  tree[path] = {bytes(content), executable};
}

// Even with nothing to store, both documents are written. Preferences that were not set are left
// out, while agentArgumentsConfigured is spelled out as false. A tree without the preferences
// document is refused on decoding.
TEST(SnapshotEncode, EmptySnapshotIsTwoDocuments) {
  auto tree = encode_snapshot({}).value();
  SnapshotFileTree expected{
      {"repository.json", {bytes("{\n  \"formatVersion\": 1\n}\n"), false}},
      {"settings/preferences.json", {bytes("{\n  \"agentArgumentsConfigured\": false\n}\n"), false}},
  };
  EXPECT_EQ(tree, expected);
}

// Pins the paths as well as the texts. A renamed folder or a change in indentation would alter the
// digest of snapshots that already exist, so such a change must show up here.
TEST(SnapshotEncode, WritesTheFixedLayout) {
  auto tree = sample_tree();
  std::string source_dir = "sources/" + sample_source_key() + "/";
  std::vector<std::string> expected{
      skill_dir + "content-layout.json",
      skill_dir + "content/SKILL.md",
      skill_dir + "content/scripts/run.sh",
      skill_dir + "object.json",
      "library/subagents/reviewer/object.json",
      "library/subagents/reviewer/prompt.md",
      "repository.json",
      "settings/agents/claude-code/invocation.json",
      "settings/agents/claude-code/skill-intents.json",
      "settings/agents/codex/skill-intents.json",
      "settings/preferences.json",
      source_dir + "candidates/" + paths::candidate_key("skill", "demo") + ".json",
      source_dir + "candidates/" + paths::candidate_key("skill", "other/one") + ".json",
      source_dir + "source.json",
  };
  // The candidate names come from candidate_key, so their order cannot be written down by hand.
  // Sorting gives the order in which the tree is walked below.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> paths;
  for (const auto& [path, file] : tree) {
    paths.push_back(path);
    // Exactly one path may carry the flag. Metadata documents must not have it, and the decoder
    // refuses several of them with executable_metadata when they do.
    EXPECT_EQ(file.executable, path == skill_dir + "content/scripts/run.sh") << path;
  }
  EXPECT_EQ(paths, expected);
  // The tree holds files alone, so the empty "assets" folder has no path of its own in the list
  // above. This document is what carries it across.
  EXPECT_EQ(text(tree.at(skill_dir + "content-layout.json").bytes), "{\n  \"emptyDirectories\": [\n    \"assets\"\n  ]\n}\n");
  EXPECT_EQ(text(tree.at("settings/agents/codex/skill-intents.json").bytes), "{\n  \"demo skill\": false\n}\n");
  EXPECT_EQ(text(tree.at("library/subagents/reviewer/prompt.md").bytes), "You review changes.\n");
}

// An agent with no settings is still part of the snapshot, and the "{}" document is what records
// that it exists. The invocation document is optional and appears just when there are arguments.
TEST(SnapshotEncode, AgentWithoutIntentsStillHasItsDocument) {
  model::AccountSnapshot snapshot;
  snapshot.agents["opencode"] = {};
  auto tree = encode_snapshot(snapshot).value();
  EXPECT_EQ(text(tree.at("settings/agents/opencode/skill-intents.json").bytes), "{}\n");
  EXPECT_FALSE(tree.contains("settings/agents/opencode/invocation.json"));
}

// Checks both directions: the decoded value equals the original, and encoding it again gives the
// same tree, bytes and flags included.
TEST(SnapshotCodec, DecodeThenEncodeReproducesTheTree) {
  auto tree = sample_tree();
  auto decoded = decode_snapshot(tree).value();
  EXPECT_EQ(decoded, sample_snapshot());
  EXPECT_EQ(encode_snapshot(decoded).value(), tree);
}

// The round trip above relies on this comparison. If equality ignored the flag, a codec that lost
// it would still pass.
TEST(SnapshotCodec, EqualityCoversExecutableFlags) {
  auto changed = sample_snapshot();
  changed.skills.at("demo skill").files.at("scripts/run.sh").executable = false;
  EXPECT_NE(changed, sample_snapshot());
}

// Owner-only member files travel in the skill's layout document, which keeps its earlier form
// (and the snapshot its digest) for a skill without one; a path naming no member is dropped.
TEST(SnapshotCodec, OwnerOnlyFilesTravelInTheLayoutDocument) {
  auto snapshot = sample_snapshot();
  // One path names a member and the other does not, so the layout document below lists
  // scripts/run.sh and leaves out gone.txt.
  snapshot.skills.at("demo skill").owner_only_files = {"scripts/run.sh", "gone.txt"};
  auto tree = encode_snapshot(snapshot).value();
  EXPECT_EQ(text(tree.at(skill_dir + "content-layout.json").bytes),
            "{\n  \"emptyDirectories\": [\n    \"assets\"\n  ],\n  \"ownerOnlyFiles\": [\n    \"scripts/run.sh\"\n  ]\n}\n");
  auto decoded = decode_snapshot(tree).value();
  EXPECT_EQ(decoded.skills.at("demo skill").owner_only_files, std::set<std::string>{"scripts/run.sh"});
  EXPECT_NE(decoded, sample_snapshot());
  // The mode restriction has to count as a change of the snapshot, otherwise two trees that differ
  // in it would look identical by digest.
  EXPECT_NE(snapshot_digest(tree), snapshot_digest(sample_tree()));

  // The decoder applies the same filter to a tree it did not write: an unknown path is dropped
  // without an error, leaving an empty set.
  put(tree, skill_dir + "content-layout.json", R"({"emptyDirectories":["assets"],"ownerOnlyFiles":["nothing"]})");
  EXPECT_TRUE(decode_snapshot(tree).value().skills.at("demo skill").owner_only_files.empty());
  EXPECT_TRUE(decode_snapshot(sample_tree()).value().skills.at("demo skill").owner_only_files.empty());
  // A wrong type is treated more strictly than an unknown path. A string in place of the array
  // makes the whole decode fail.
  put(tree, skill_dir + "content-layout.json", R"({"emptyDirectories":[],"ownerOnlyFiles":"scripts/run.sh"})");
  EXPECT_FALSE(decode_snapshot(tree));
}

TEST(SnapshotDecode, AgentWithoutInvocationHasNoArguments) {
  auto tree = sample_tree();
  // Of the agent's two documents this one may be absent. Removing skill-intents.json instead gives
  // incomplete_snapshot, as the refusal table shows.
  tree.erase("settings/agents/claude-code/invocation.json");
  auto snapshot = decode_snapshot(tree).value();
  EXPECT_FALSE(snapshot.agents.at("claude-code").arguments);
}

// Removing the ".json" suffix from this file name leaves an empty candidate key. decode_graph
// keeps the entry under "", and the key is refused when decode_snapshot validates, with a code
// about the key and not about the file.
TEST(SnapshotDecode, CandidateNamedJsonIsLeftToValidation) {
  auto tree = sample_tree();
  put(tree, "sources/" + sample_source_key() + "/candidates/.json",
      R"({"kind":"skill","name":"N","relativePath":"n","decision":"pending"})");
  auto graph = decode_graph(tree).value();
  EXPECT_TRUE(graph.sources.begin()->second.candidates.contains(""));
  EXPECT_EQ(decode_snapshot(tree).error().code(), "invalid_candidate_key");
}

// Applies one change per case to a fresh sample tree and expects an exact code. Some cases hold
// two faults on purpose, to fix which one is reported first.
TEST(SnapshotDecode, RefusesTreesOutsideTheLayout) {
  std::string source_json = "sources/" + sample_source_key() + "/source.json";
  std::string candidates = "sources/" + sample_source_key() + "/candidates/";
  struct Case {
    std::string name;
    // Edits the tree in place. Lambdas that need source_json or candidates capture by reference,
    // which works because those strings outlive the table; skill_dir is at namespace scope and
    // needs no capture.
    std::function<void(SnapshotFileTree&)> change;
    std::string code;
  } cases[] = {
      {"format version 2, before anything else",
       [](SnapshotFileTree& t) {
         // Two faults at once: without its preferences the tree would be incomplete_snapshot.
         // Getting the version code shows that the format is judged first, so a newer layout is
         // not reported as a damaged one.
         put(t, "repository.json", R"({"formatVersion":2})");
         t.erase("settings/preferences.json");
       },
       "unsupported_snapshot_format"},
      {"format with another key", [](SnapshotFileTree& t) { put(t, "repository.json", R"({"formatVersion":1,"x":0})"); },
       "invalid_json"},
      {"only repository.json",
       [](SnapshotFileTree& t) { t = SnapshotFileTree{{"repository.json", t.at("repository.json")}}; },
       "incomplete_snapshot"},
      {"empty tree", [](SnapshotFileTree& t) { t.clear(); }, "incomplete_snapshot"},
      {"stray file", [](SnapshotFileTree& t) { put(t, "notes.txt", "hello"); }, "unknown_snapshot_file"},
      {"file directly in library/skills", [](SnapshotFileTree& t) { put(t, "library/skills/x.md", "x"); },
       "unknown_snapshot_file"},
      {"extra file in an agent folder", [](SnapshotFileTree& t) { put(t, "settings/agents/codex/extra.json", "{}"); },
       "unknown_snapshot_file"},
      {"extra file in a skill folder", [](SnapshotFileTree& t) { put(t, skill_dir + "README.md", "x"); },
       "unknown_snapshot_file"},
      {"executable preferences",
       [](SnapshotFileTree& t) { t.at("settings/preferences.json").executable = true; }, "executable_metadata"},
      {"executable invocation",
       [](SnapshotFileTree& t) { t.at("settings/agents/claude-code/invocation.json").executable = true; },
       "executable_metadata"},
      {"agent without intents", [](SnapshotFileTree& t) { t.erase("settings/agents/claude-code/skill-intents.json"); },
       "incomplete_snapshot"},
      {"agent folder not canonical",
       [](SnapshotFileTree& t) { put(t, "settings/agents/a%2eb/skill-intents.json", "{}"); }, "invalid_agent_segment"},
      {"agent folder of an invalid id",
       [](SnapshotFileTree& t) { put(t, "settings/agents/Claude/skill-intents.json", "{}"); },
       "invalid_agent_identifier"},
      {"skill object naming another skill",
       [](SnapshotFileTree& t) { put(t, skill_dir + "object.json", R"({"name":"Other"})"); },
       "object_directory_mismatch"},
      {"second folder for the same name key",
       [](SnapshotFileTree& t) {
         // %44 is "D", so this is a second folder beside demo%20skill. "DEMO SKILL" folds to the
         // key "demo skill", whose one valid folder is demo%20skill, hence the mismatch.
         put(t, "library/skills/%44emo%20skill/object.json", R"({"name":"DEMO SKILL"})");
         put(t, "library/skills/%44emo%20skill/content-layout.json", R"({"emptyDirectories":[]})");
       },
       "object_directory_mismatch"},
      {"skill without content-layout", [](SnapshotFileTree& t) { t.erase(skill_dir + "content-layout.json"); },
       "incomplete_snapshot"},
      {"prompt not UTF-8", [](SnapshotFileTree& t) { put(t, "library/subagents/reviewer/prompt.md", "\xFF"); },
       "invalid_prompt_encoding"},
      {"subagent without prompt", [](SnapshotFileTree& t) { t.erase("library/subagents/reviewer/prompt.md"); },
       "incomplete_snapshot"},
      {"candidate not .json", [&](SnapshotFileTree& t) { put(t, candidates + "abc.txt", "{}"); },
       "invalid_candidate_file"},
      {"candidate in a subfolder", [&](SnapshotFileTree& t) { put(t, candidates + "sub/a.json", "{}"); },
       "invalid_candidate_file"},
      {"executable candidate",
       [&](SnapshotFileTree& t) { t.at(candidates + paths::candidate_key("skill", "demo") + ".json").executable = true; },
       "invalid_candidate_file"},
      {"source without source.json", [&](SnapshotFileTree& t) { t.erase(source_json); }, "incomplete_snapshot"},
      {"skill without files",
       [](SnapshotFileTree& t) {
         // Both member files go while object.json and content-layout.json stay, so the skill is
         // complete as far as documents go and fails for its missing manifest.
         t.erase(skill_dir + "content/SKILL.md");
         t.erase(skill_dir + "content/scripts/run.sh");
       },
       "missing_skill_manifest"},
      {"path collision", [](SnapshotFileTree& t) { put(t, skill_dir + "content/skill.MD", "x"); },
       "content_path_collision"},
      {"file that is also a folder",
       [](SnapshotFileTree& t) {
         // The map can hold both keys because they are different strings, but on disk "docs"
         // cannot be a file and the parent of a.md at once.
         put(t, skill_dir + "content/docs", "x");
         put(t, skill_dir + "content/docs/a.md", "x");
       },
       "content_file_is_directory"},
      {"two selected origins",
       [](SnapshotFileTree& t) {
         auto key = sample_source_key();
         // The two origins point at the sample's two candidates, demo and other/one, so the
         // refusal is about having two of them selected for one skill.
         put(t, skill_dir + "object.json",
             R"({"name":"Demo Skill","origins":[{"sourceKey":")" + key + R"(","kind":"skill","relativePath":"demo"},)" +
                 R"({"sourceKey":")" + key + R"(","kind":"skill","relativePath":"other/one"}]})");
       },
       "multiple_selected_origins"},
      {"bad concurrency next to a bad source",
       [&](SnapshotFileTree& t) {
         // The preferences reader itself accepts 9; the limit is applied during decoding. The
         // source replaced next is faulty too, and the expected code shows that preferences are
         // reported before it.
         put(t, "settings/preferences.json", R"({"agentArgumentsConfigured":true,"sourceScanConcurrency":9})");
         put(t, source_json,
             R"({"providerId":"Bad","name":"n","configurationVersion":1,"locator":{"type":"remote","address":"a"},"configuration":{}})");
       },
       "invalid_concurrency"},
  };
  for (const auto& c : cases) {
    auto tree = sample_tree();
    c.change(tree);
    auto decoded = decode_snapshot(std::move(tree));
    // Stops the whole test if a tree is accepted, since there would be no error to read on the
    // next line. The case name tells which entry it was.
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().code(), c.code) << c.name;
  }
}

}  // namespace
}  // namespace orvane::snapshot_format
