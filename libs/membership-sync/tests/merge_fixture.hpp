/*
 * Tests build a library as a model, turn it into a map from path to file with encoded(), and
 * derive the sides of a merge with with() and without(). Those two take the tree by value, so the
 * tree they start from stays as it was. conflict() and reference() build the entries to compare
 * with a merge's conflicts, and MergeTest supplies the merger. The free functions are inline, so
 * more than one test file can include them.
 */
#pragma once
// Trees for merge and resolution tests: a small valid library encoded by the snapshot format,
// edits on its file tree, and the real git text merger in a temporary folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/snapshot_text_merger.hpp"
#include "orvane/membership-sync/merge.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/paths.hpp"

namespace orvane::sync_contracts {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SnapshotConflict. Failed comparisons then show path, pointer and kind.
inline void PrintTo(const SnapshotConflict& conflict, std::ostream* out) {
  *out << "{" << conflict.path << " " << conflict.pointer << " " << to_text(conflict.kind) << "}";
}
}  // namespace orvane::sync_contracts

namespace orvane::membership_sync::testing {

namespace model = snapshot_format::model;
namespace paths = snapshot_format::paths;

// Copies the characters without a terminating zero; text() is the inverse.
inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
inline SnapshotFile file(std::string_view content, bool executable = false) { return {bytes(content), executable}; }

inline SnapshotConflict conflict(std::string path, std::string pointer, SnapshotConflictKind kind) {
  return {std::move(path), std::move(pointer), kind};
}
inline SnapshotConflict reference(std::string path, std::string pointer = {}) {
  return {std::move(path), std::move(pointer), SnapshotConflictKind::InvalidReferences};
}

inline model::SourceObject library_source() {
  model::SourceObject source;
  source.provider_id = "local-directory";
  source.name = "Team skills";
  source.configuration_version = 1;
  source.locator = source_contracts::PortableLocator::HomeRelative{"team/skills"};
  source.configuration = nlohmann::json::object();
  return source;
}
// Derived from the source itself, so a change in library_source() moves the key with it. The
// dereference needs source_key to succeed.
inline std::string library_source_key() { return *paths::source_key(library_source()); }

inline model::CandidateObject candidate(std::string name, std::string relative,
                                        model::CandidateDisposition decision = model::CandidateDisposition::Managed) {
  return {"skill", std::move(name), std::nullopt, std::move(relative), decision, std::nullopt, std::nullopt};
}

// Sets only the object's name. The caller picks the key in snapshot.skills and has to keep the two
// equal, as library() does.
inline model::PortableSkill skill(std::string name, std::string manifest) {
  model::PortableSkill skill;
  skill.object.name = std::move(name);
  skill.files["SKILL.md"] = {bytes(manifest), false};
  return skill;
}

// "alpha" stands alone; "beta" came from the source and is named by the reviewer subagent and
// by both agents' intents.
inline model::AccountSnapshot library() {
  model::AccountSnapshot snapshot;
  snapshot.preferences.agent_arguments_configured = true;
  std::string key = library_source_key();
  model::PortableSource source{library_source(), {}};
  source.candidates[paths::candidate_key("skill", "beta")] = candidate("beta", "beta");
  // No skill "gamma" is added below, so this candidate exists in the source alone.
  source.candidates[paths::candidate_key("skill", "gamma")] = candidate("gamma", "gamma");
  // The source is moved but the key is copied, because beta's origin needs it again further down.
  snapshot.sources[key] = std::move(source);

  // Several separate lines let two sides edit the same file in different places, such as "one" and
  // "five".
  auto alpha = skill("alpha", "# Alpha\none\ntwo\nthree\nfour\nfive\n");
  alpha.files["scripts/run.sh"] = {bytes("#!/bin/sh\necho one\necho two\necho three\necho four\n"), true};
  alpha.files["notes.txt"] = {bytes("first\nsecond\nthird\nfourth\n"), false};
  snapshot.skills["alpha"] = std::move(alpha);
  auto beta = skill("beta", "# Beta\n");
  // Must match an entry in snapshot.sources and a candidate in it; removing that source leaves
  // this origin pointing at nothing.
  beta.object.origins.insert({key, "skill", "beta"});
  snapshot.skills["beta"] = std::move(beta);

  model::PortableSubagent reviewer;
  reviewer.object = {"reviewer", "Reviews changes", {{"skill", "beta"}}};
  reviewer.prompt = "You review changes.\n";
  snapshot.subagents["reviewer"] = std::move(reviewer);

  snapshot.agents["claude-code"] = {std::vector<model::AgentCliArgument>{{"--verbose", std::nullopt}}, {{"beta", true}}};
  // An intent of false still names "beta", so removing the skill affects codex as well as
  // claude-code. The argument list is unset here, unlike the one above.
  snapshot.agents["codex"] = {std::nullopt, {{"beta", false}}};
  return snapshot;
}

inline SnapshotFileTree encoded(const model::AccountSnapshot& snapshot) {
  auto tree = snapshot_format::encode_snapshot(snapshot);
  EXPECT_TRUE(tree) << tree.error();
  // EXPECT_TRUE marks the test as failed but does not stop it, so an empty tree is returned
  // instead of dereferencing an error.
  return tree ? std::move(*tree) : SnapshotFileTree{};
}

// Adds the file, or replaces content and executable flag together if the path is already there.
inline SnapshotFileTree with(SnapshotFileTree tree, const std::string& path, SnapshotFile content) {
  tree.insert_or_assign(path, std::move(content));
  return tree;
}

// Matches plain text, not folders: the prefix "skills/alpha" would also remove
// "skills/alpha-2/SKILL.md", while "skills/alpha/" would not. An empty prefix removes everything,
// and one that matches nothing leaves the tree unchanged.
inline SnapshotFileTree without(SnapshotFileTree tree, const std::string& prefix) {
  // Keys are sorted, so those sharing the prefix lie next to each other from here, and the loop
  // can stop at the first that does not match.
  auto it = tree.lower_bound(prefix);
  while (it != tree.end() && it->first.starts_with(prefix)) it = tree.erase(it);
  return tree;
}

struct MergeTest : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-snapshot-merge-test-");
  host_services::HostProcess process;
  // Members are initialized in order of declaration, and make_merger uses both home and process,
  // so this one has to come after them.
  host_services::GitSnapshotTextMerger merger = make_merger("/usr/bin/git");

  // Takes the path of git so that a test can build a merger around another executable. Its
  // temporary files go under the fixture's folder.
  host_services::GitSnapshotTextMerger make_merger(std::filesystem::path git) {
    host_services::GitSnapshotTextMerger made({std::move(git), "git version"}, process);
    made.set_temporary_parent(home.path());
    return made;
  }
};

}  // namespace orvane::membership_sync::testing
