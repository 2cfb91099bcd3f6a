/*
 * These tests run the agents' directory readers and the lifecycle transition seed against real
 * files in a temporary home. The fixture publishes bundles through a file store, and the tests
 * then edit, link or remove what lies on disk and check what the readers report. Reader results
 * have two layers: the outer one says whether the read worked, the inner one whether anything was
 * there, which is why they are often dereferenced twice. The seeding test compares recorded entry
 * rows with the links and folders on disk to see which entries still count as controlled.
 */
#include <sys/stat.h>

#include <fstream>

#include "entries_fixture.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "agents/directory_readers.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "lifecycle/entry_transition_seed.hpp"

namespace orvane::persistence {
namespace {

using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;
using testing::TemporaryHome;
namespace em = agents;

class DirectoryReaders : public TemporaryHome {
protected:
  state::FileArtifactStore store_{at("content")};

  // Stages and commits in one go, so the returned step's final_path already exists. The counter
  // gives each call its own operation id.
  state::StagedArtifact published(const ContentBundle& bundle) {
    auto step = store_.stage("op-" + std::to_string(counter_++), bundle);
    EXPECT_TRUE(step && store_.commit(*step));
    return *step;
  }

  int counter_ = 0;
};

ContentBundle skill_bundle(std::string text) {
  return ContentBundle{"item", "review", {}, {ArtifactFile{"SKILL.md", {text.begin(), text.end()}, false}}};
}

TEST_F(DirectoryReaders, ArtifactContentHashFollowsEditsAndRemoval) {
  auto step = published(skill_bundle("one"));
  EXPECT_EQ(**agents::artifact_content_hash(store_, step.artifact_hash), step.artifact_hash);
  // The edit changes the file under an unchanged folder name, so the next hash can match only if
  // it is worked out from the bytes on disk and not taken from the name.
  std::ofstream(step.final_path / "SKILL.md", std::ios::trunc) << "edited";
  EXPECT_EQ(**agents::artifact_content_hash(store_, step.artifact_hash), skill_bundle("edited").content_hash());
  ASSERT_TRUE(store_.remove(step.artifact_hash));
  // An absent artifact is a successful read with an empty value, while a malformed hash such as
  // "bad" is an error.
  EXPECT_FALSE(*agents::artifact_content_hash(store_, step.artifact_hash));
  EXPECT_EQ(agents::artifact_content_hash(store_, "bad").error().message(),
            "artifact operation failed: invalid artifact hash");
}

TEST_F(DirectoryReaders, ArtifactContentBundleIsNamedAsTheSkill) {
  auto step = published(skill_bundle("one"));
  content_contracts::CenterSnapshot skill{"center-1", content_contracts::ContentKind::Skill, "Review", step.artifact_hash,
                                          std::nullopt};
  auto bundle = agents::artifact_content_bundle(store_, skill);
  ASSERT_TRUE(bundle && *bundle);
  // The bundle was staged as "review", so "Review" can only come from the snapshot. The origin
  // likewise follows origin_item_id and is empty when that is unset.
  EXPECT_EQ((*bundle)->name, "Review");
  EXPECT_EQ((*bundle)->origin, "");
  skill.origin_item_id = "item-9";
  EXPECT_EQ((**agents::artifact_content_bundle(store_, skill)).origin, "item-9");
}

TEST_F(DirectoryReaders, SkillDirectoryBundle) {
  EXPECT_FALSE(*agents::skill_directory_bundle(at("skills/missing"), "missing"));
  file("skills/review/SKILL.md", "x");
  auto bundle = agents::skill_directory_bundle(at("skills/review"), "review");
  ASSERT_TRUE(bundle && *bundle);
  EXPECT_EQ((*bundle)->origin, "unmanaged-agent-entry");

  // A folder that exists without files fails bundle validation, unlike a missing folder, which
  // gives an empty value.
  folder("skills/empty");
  EXPECT_EQ(agents::skill_directory_bundle(at("skills/empty"), "empty").error().message(),
            "invalid content bundle: origin, name, and files are required");
  // What the agent's folder holds and the library cannot keep has a code of its own, naming the entry.
  link("skills/review/alias", at("skills/review/SKILL.md"));
  // The link points to a regular file in the same folder and is still refused. The message names
  // the link, not its target.
  auto linked = agents::skill_directory_bundle(at("skills/review"), "review");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code(), "agent_folder_unsupported");
  EXPECT_EQ(linked.error().message(),
            "agent_folder_unsupported: the Agent's folder holds a symbolic link, which the library cannot keep: " +
                at("skills/review/alias").string());
  // With the link gone the pipe is the one unsupported entry left, so the next error must be about
  // it.
  std::filesystem::remove(at("skills/review/alias"));
  ASSERT_EQ(::mkfifo(at("skills/review/pipe").c_str(), 0600), 0);
  EXPECT_EQ(agents::skill_directory_bundle(at("skills/review"), "review").error().message(),
            "agent_folder_unsupported: the Agent's folder holds a special file, which the library cannot keep: " +
                at("skills/review/pipe").string());
}

TEST_F(DirectoryReaders, SkillDirectoryIdentityIsTheLinkItself) {
  auto step = published(skill_bundle("one"));
  auto entry = link("skills/review", step.final_path);
  auto identity = agents::skill_directory_identity(entry);
  ASSERT_TRUE(identity);
  // The identity has to describe the link and not the artifact folder behind it, otherwise
  // replacing the link with another one to the same target would go unnoticed.
  EXPECT_EQ(*identity, state::links::to_json_text(*state::links::identity(entry)));
  EXPECT_NE(*identity, state::links::to_json_text(*state::links::identity(step.final_path)));
  EXPECT_EQ(agents::skill_directory_identity(at("skills/none")).error().message(),
            "No such file or directory (os error 2)");
}

TEST_F(DirectoryReaders, TransitionSeedTellsControlledEntries) {
  auto old_step = published(skill_bundle("old"));
  auto other_step = published(skill_bundle("other"));
  const auto old_artifact = old_step.final_path;
  // Nothing creates this folder, and seeding still succeeds.
  const auto new_artifact = at("content/sha256/v2-new");

  auto own = link("a/skills/review", old_artifact);
  auto foreign = link("b/skills/review", at("somewhere"));
  auto copy = folder("c/skills/review");
  file("c/skills/review/SKILL.md", "old");
  auto unrecorded = link("d/skills/review", old_artifact);
  auto elsewhere = link("e/skills/review", other_step.final_path);
  const std::string own_identity = state::links::to_json_text(*state::links::identity(own));
  // This is well-formed but does not match the copied folder, so row "c" has a record that no
  // longer fits what is on disk.
  const std::string stale_identity = R"({"device":1,"inode":1})";

  std::vector<lifecycle::ManagedEntryRow> rows = {
      {"a", own, old_artifact, own_identity},     {"b", foreign, old_artifact, std::nullopt},
      {"c", copy, old_artifact, stale_identity},  {"d", unrecorded, old_artifact, std::nullopt},
      {"e", elsewhere, other_step.final_path, std::nullopt},
  };
  auto seeded = lifecycle::seed_entry_transitions(old_artifact, new_artifact, rows);
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  const auto& transitions = *seeded;
  ASSERT_EQ(transitions.size(), 5u);
  std::vector<bool> controlled;
  for (const auto& t : transitions) {
    controlled.push_back(t.controlled);
    // Row "e" is recorded with the other artifact, yet its transition carries the old and new
    // targets passed to the call.
    EXPECT_EQ(t.old_target, old_artifact);
    EXPECT_EQ(t.new_target, new_artifact);
    EXPECT_FALSE(t.replacement);
  }
  // Results keep the order of the rows. "a" and "d" link to the old artifact, and "d" counts even
  // without a recorded identity. "b" and "e" link elsewhere, and "c" is a real folder with a stale
  // identity.
  EXPECT_EQ(controlled, (std::vector<bool>{true, false, false, true, false}));

  // Once the record matches the folder's current identity, a real folder is controlled too,
  // although it is no link.
  rows[2].entry_identity_json = state::links::to_json_text(*state::links::identity(copy));
  EXPECT_TRUE(lifecycle::seed_entry_transitions(old_artifact, new_artifact, rows).value()[2].controlled);

  // An entry that is gone is no longer the library's; one the disk cannot examine may still be,
  // so the seed fails rather than leave it on the old content.
  rows.push_back({"f", at("f/skills/review"), old_artifact, std::nullopt});
  EXPECT_FALSE(lifecycle::seed_entry_transitions(old_artifact, new_artifact, rows).value()[5].controlled);
  base::FaultyFileSystem faulty;
  faulty.fail_call(0, EIO, base::FsCall::Fstatat);
  auto failed = lifecycle::seed_entry_transitions(old_artifact, new_artifact, rows, faulty);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace orvane::persistence
