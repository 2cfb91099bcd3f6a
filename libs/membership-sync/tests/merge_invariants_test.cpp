// Laws of the merge over generated small libraries: a side that did not move takes the other
// side's tree, and two sides that agree give that tree.

#include <random>

#include <gtest/gtest.h>

#include "merge_fixture.hpp"

namespace orvane::membership_sync {
namespace {

using namespace testing;

// Draws random libraries, encodes them to file trees and merges them in arrangements whose result
// is known beforehand. Each seed starts a fresh Generator: library() draws a base and moved() a
// variant of it, and both use refer() to name only skills that are present. The short lists here
// are the pools for those draws, so names, paths and contents often coincide between libraries.
const std::vector<std::string> skill_names{"alpha", "beta", "gamma", "delta", "epsilon"};
// "SKILL.md" is left out because skill() adds it to each skill.
const std::vector<std::string> member_paths{"notes.txt", "docs/guide.md", "scripts/run.sh", "data.json"};
// Any of these can land at any path, so data.json may hold "one\n" or nothing at all.
const std::vector<std::string> contents{"one\n", "one\ntwo\n", "{\"a\": 1}\n", "#!/bin/sh\n", ""};

// Every draw advances the one engine, so the order of calls decides the result; adding a draw
// changes all that follow. A seed repeats its libraries with the same standard library, but the
// distributions may give other values with another.
struct Generator {
  std::mt19937 random;

  explicit Generator(unsigned seed) : random(seed) {}

  // Draws 0 to 99, so chance(40) holds for 0 to 39, chance(0) never and chance(100) always.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty, or size() - 1 would wrap around to a huge index.
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
  }

  model::PortableSkill new_skill(const std::string& name) {
    model::PortableSkill made = skill(name, "# " + name + "\n" + pick(contents));
    for (const auto& path : member_paths) {
      if (chance(40)) made.files[path] = {bytes(pick(contents)), chance(30)};
    }
    // No entry of member_paths lies under "assets", so the folder stays empty through later edits
    // too.
    if (chance(20)) made.empty_directories.insert("assets");
    return made;
  }

  model::AccountSnapshot library() {
    model::AccountSnapshot snapshot;
    snapshot.preferences.agent_arguments_configured = chance(50);
    if (chance(50)) snapshot.preferences.theme = chance(50) ? model::Theme::Dark : model::Theme::Light;
    for (const auto& name : skill_names) {
      if (chance(60)) snapshot.skills[name] = new_skill(name);
    }
    // Has to follow the loop above, since it refers to the skills drawn there.
    refer(snapshot);
    return snapshot;
  }

  // Subagents and intents naming some of the skills there are.
  void refer(model::AccountSnapshot& snapshot) {
    // Going through the existing skills keeps each reference valid. The "helper" subagent comes
    // into being only once a skill is drawn for it, and setting its fields again changes nothing.
    for (const auto& [name, made] : snapshot.skills) {
      if (chance(30)) snapshot.agents["codex"].skill_intents[name] = chance(50);
      if (chance(20)) {
        snapshot.subagents["helper"].object.name = "helper";
        snapshot.subagents["helper"].object.description = "Helps";
        snapshot.subagents["helper"].object.skills.insert({"skill", name});
      }
    }
    // Arguments are set only under this flag. moved() never changes the flag, so a copied list
    // stays consistent with it.
    if (snapshot.preferences.agent_arguments_configured && chance(50)) {
      snapshot.agents["claude-code"].arguments = std::vector<model::AgentCliArgument>{{"--verbose", std::nullopt}};
    }
  }

  // Another library that started from `base`: skills edited, flags turned, skills removed
  // together with what named them, skills added, preferences changed.
  model::AccountSnapshot moved(model::AccountSnapshot snapshot) {
    for (auto it = snapshot.skills.begin(); it != snapshot.skills.end();) {
      if (chance(15)) {
        // References go first, while the iterator still gives the name; leaving them would make
        // the library name a missing skill.
        for (auto& [id, agent] : snapshot.agents) agent.skill_intents.erase(it->first);
        for (auto& [key, subagent] : snapshot.subagents) subagent.object.skills.erase({"skill", it->first});
        // erase returns the next skill, so this branch skips the increment at the end of the loop.
        it = snapshot.skills.erase(it);
        continue;
      }
      auto& files = it->second.files;
      // May edit a file or add one. No text in the pool ends in "changed\n", so the new content
      // differs from what a base file holds.
      if (chance(40)) files[pick(member_paths)] = {bytes(pick(contents) + "changed\n"), chance(30)};
      if (chance(20)) files["SKILL.md"].executable = !files["SKILL.md"].executable;
      ++it;
    }
    // A skill removed above can come back here with new files and without its old references.
    for (const auto& name : skill_names) {
      if (!snapshot.skills.contains(name) && chance(30)) snapshot.skills[name] = new_skill(name);
    }
    if (chance(30)) snapshot.preferences.theme = chance(50) ? model::Theme::Dark : model::Theme::Light;
    if (chance(20)) refer(snapshot);
    return snapshot;
  }
};

TEST_F(MergeTest, SidesThatDidNotMoveTakeTheOtherSide) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Generator generate(seed);
    auto base_model = generate.library();
    const SnapshotFileTree base = encoded(base_model);
    // A descendant of the base, and an unrelated library.
    for (const SnapshotFileTree& other : {encoded(generate.moved(base_model)), encoded(generate.library())}) {
      const SnapshotMergeOutcome expected{SnapshotMergeOutcome::Merged{other}};
      // The pairs are both sides alike, only the remote moved, and only the local moved; each must
      // give the other tree. With 40 seeds and two trees each that makes 240 merges.
      for (auto [local, remote] : {std::pair{&other, &other}, std::pair{&base, &other}, std::pair{&other, &base}}) {
        auto outcome = merge_snapshots(base, *local, *remote, merger);
        ASSERT_TRUE(outcome) << "seed " << seed << ": " << outcome.error();
        EXPECT_EQ(*outcome, expected) << "seed " << seed;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::membership_sync
