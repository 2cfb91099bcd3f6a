// Removing a library skill through the feature, over the real store: the preview's token binds
// the impact, the removal takes the skill, its links, artifact and ref, and the candidate it came
// from is pending again; saved originals block it.

#include "agent_conflict_fixture.hpp"
#include "orvane/persistence/lifecycle/recovery_registration.hpp"
#include "orvane/skills/removal.hpp"

namespace orvane::skills::removal {
namespace {

namespace fs = std::filesystem;
using namespace skills::testing;
using model::SkillApplicationCommand;
using model::SkillApplicationTarget;

// Takes a skill through preview_removal() and remove(), where the preview's confirmation has to be
// handed back for the removal to run. SetUp builds a skill with something to remove in each place:
// an origin row, links in two agents' directories, a stored artifact and a ref file. One test then
// checks that all of it goes, and the others that a refusal leaves no remove_skill mutation
// behind. The last test uses a separate fixture class, because it needs the agent conflict that
// this SetUp clears away.
class SkillRemovalTest : public AgentConflictTest {
protected:
  void SetUp() override {
    AgentConflictTest::SetUp();
    persistence::lifecycle::removal::register_skill_removal_recovery(*storage);
    // Frees the path so that the enable below can put its link there, as the check on claude_entry
    // expects.
    fs::remove_all(claude_entry);
    // The item starts as 'managed', so finding it 'pending' after the removal proves that the
    // removal changed it.
    execute("INSERT INTO origins(center_id, item_id) VALUES ('skill-writer', 'i-claude');"
            "UPDATE decisions SET decision = 'managed' WHERE item_id = 'i-claude';");
    // The target names no agent, and both agents' links appear. revision() has to be read here,
    // after the entry was cleared, because the revision covers the state of each application.
    auto done = feature->set_applications(
        {skill_id, SkillApplicationTarget{}, SkillApplicationCommand::Enable, revision(), request_id});
    ASSERT_TRUE(done.has_value()) << done.error().message();
    ASSERT_TRUE(fs::is_symlink(claude_entry));
    ASSERT_TRUE(fs::is_symlink(codex_entry));
    // The ref is written by hand, with 40 hex digits as its content, so that the removal has one
    // to delete.
    ref = storage->version_repository() / "refs" / "skills" / skill_id;
    fs::create_directories(ref.parent_path());
    std::ofstream(ref) << "0123456789abcdef0123456789abcdef01234567\n";
  }

  // Reads the switch's revision from a freshly built row over the detected agents. With no row or
  // no master it records a failure and returns an empty string instead of dereferencing nothing.
  std::string revision() const {
    const auto skill = SkillsFeature::center_skill(*feature->catalog(), skill_id).value();
    auto row = feature->row_for_agents(skill, feature->detected_agent_descriptors());
    EXPECT_TRUE(row.has_value() && row->master.has_value());
    return row && row->master ? row->master->revision : std::string();
  }

  fs::path codex_entry = home / ".codex/skills/Writer";
  fs::path ref;
};

TEST_F(SkillRemovalTest, RemovingAfterThePreviewTakesEverythingButTheUsersFolder) {
  auto preview = preview_removal(*feature, skill_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->impact.direct_agent_ids, (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(preview->impact.source_item_id, "i-claude");
  EXPECT_TRUE(preview->original_contents.empty());

  // The user puts a folder of their own at codex's entry after the preview.
  fs::remove(codex_entry);
  // fs::remove dropped the link itself and not its target, so this creates a real folder. Written
  // while the link stood, the text would have landed in the stored artifact.
  write_text(codex_entry / "SKILL.md", "# Writer\nmine\n");

  // The confirmation predates the swapped folder and is still accepted: the folder is reported as
  // preserved rather than making the preview stale.
  auto done = remove(*feature, skill_id, preview->confirmation);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->removed_center_id, skill_id);
  EXPECT_EQ(done->preserved_unknown_entries, std::vector<std::string>{codex_entry.string()});
  EXPECT_TRUE(query("SELECT * FROM centers").empty());
  // symlink_status does not follow the link. A plain exists() would also be false for a link left
  // dangling once its artifact was gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry)));
  EXPECT_TRUE(fs::exists(codex_entry / "SKILL.md"));
  EXPECT_FALSE(fs::exists(storage->artifact_path(hash)));
  EXPECT_FALSE(fs::exists(ref));
  EXPECT_EQ(query("SELECT decision FROM decisions WHERE item_id = 'i-claude'"), (Rows{{"pending"}}));
  EXPECT_EQ(query("SELECT state FROM mutations WHERE kind = 'remove_skill'"), (Rows{{"completed"}}));
}

TEST_F(SkillRemovalTest, AChangeSinceThePreviewIsStaleAndRemovesNothing) {
  auto preview = preview_removal(*feature, skill_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // A new version row is enough to change what the token binds, though the skill, its links and
  // its content stay as they were.
  execute("INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)"
          " VALUES ('v-1', 'skill-writer', '" + hash + "', 'r', 'baseline', 1)");
  auto refused = remove(*feature, skill_id, preview->confirmation);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "preview_stale");
  EXPECT_TRUE(query("SELECT * FROM mutations WHERE kind = 'remove_skill'").empty());
  EXPECT_TRUE(fs::is_symlink(claude_entry));
}

TEST_F(SkillRemovalTest, ASkillThatASubagentListsIsRefusedBeforeAnyRowIsWritten) {
  // The subagent refers to the skill by kind and name key, 'writer' for the name Writer, and not
  // by its id.
  execute("INSERT INTO subagents(id, name, normalized_name, description, role_prompt, revision) VALUES"
          " ('sub-1', 'Helper', 'helper', 'helps', 'You help.', 1);"
          "INSERT INTO subagent_skills(subagent_id, skill_kind, skill_name_key) VALUES ('sub-1', 'skill', 'writer');");
  auto preview = preview_removal(*feature, skill_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_EQ(preview->impact.subagents.size(), 1u);
  EXPECT_EQ(preview->impact.subagents[0].subagent_id, "sub-1");
  // The confirmation is fresh here, so the refusal comes from the reference and not from a stale
  // preview. The preview itself succeeds and lists the subagent.
  auto refused = remove(*feature, skill_id, preview->confirmation);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "subagent_skill_referenced");
  EXPECT_TRUE(query("SELECT * FROM mutations WHERE kind = 'remove_skill'").empty());
  EXPECT_TRUE(fs::is_symlink(claude_entry));
}

// A skill whose agent folder was saved when its conflict was resolved.
class SkillWithOriginalsRemovalTest : public AgentConflictTest {};

TEST_F(SkillWithOriginalsRemovalTest, SavedOriginalsBlockTheRemovalAfterTheTokenIsChecked) {
  auto resolve = agent_conflict::preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
  ASSERT_TRUE(resolve.has_value()) << resolve.error().message();
  ASSERT_TRUE(agent_conflict::resolve_agent_conflict(*feature, request(resolve->use_center_token)).has_value());

  auto preview = preview_removal(*feature, skill_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_EQ(preview->original_contents.size(), 1u);
  // The originals already exist at this point, yet a wrong token gives preview_stale. That shows
  // the token is checked first; the right one below gets as far as the originals.
  auto wrong = remove(*feature, skill_id, "not-the-token");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "preview_stale");
  auto blocked = remove(*feature, skill_id, preview->confirmation);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "agent_original_restore_required");
  EXPECT_EQ(query("SELECT id FROM centers"), (Rows{{skill_id}}));
  EXPECT_TRUE(query("SELECT * FROM mutations WHERE kind = 'remove_skill'").empty());
}

}  // namespace
}  // namespace orvane::skills::removal
