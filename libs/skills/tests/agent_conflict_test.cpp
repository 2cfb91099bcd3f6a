// Agent conflicts end to end: the built-in agents, fake `claude` and `codex` tools on PATH, a
// real data directory with its journal, and the user's own folder in a temporary home.

#include "agent_conflict_fixture.hpp"

namespace orvane::skills::agent_conflict {
namespace {

namespace fs = std::filesystem;
using namespace skills::testing;

TEST_F(AgentConflictTest, ResolvingSavesTheUsersFolderByteForByteAndLinksTheLibraryCopy) {
  // Read before the resolve, while the entry is still the user's folder; this is what the saved
  // copy is compared with.
  const auto folder = tree(claude_entry);
  auto compared = compare_agent_content(*feature, skill_id, "claude-code");
  ASSERT_TRUE(compared.has_value()) << compared.error().message();
  EXPECT_FALSE(compared->changes.empty());

  // No candidate is passed, yet the preview names "i-claude": it finds the item that the fixture's
  // rows describe for this entry.
  auto preview = preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->relation, content_contracts::SkillContentRelation::Different);
  EXPECT_EQ(preview->candidate_item_id, std::optional<std::string>("i-claude"));
  EXPECT_EQ(preview->entry_path, claude_entry);

  auto done = resolve_agent_conflict(*feature, request(preview->use_center_token));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->operation_id, request_id);
  EXPECT_EQ(done->affected, std::vector<std::string>{"skill-writer:claude-code"});
  EXPECT_EQ(done->value.applications.at(0).application.state, agent_applications::ApplicationState::Enabled);

  // Asserted and not just expected, because read_symlink below throws on an entry that is not a
  // link.
  ASSERT_TRUE(fs::is_symlink(claude_entry));
  EXPECT_EQ(fs::read_symlink(claude_entry), storage->working_path(skill_id, hash));
  const auto originals = query("SELECT id, center_id, agent_id, record_json FROM agent_original_contents");
  ASSERT_EQ(originals.size(), 1u);
  // The original takes over the id of the request that saved it, which is how a later restore or
  // export names it.
  EXPECT_EQ(originals[0][0], request_id);
  const auto original = persistence::agents::agent_original::parse_original_content(originals[0][3]);
  ASSERT_TRUE(original.has_value());
  // The copy lies under the request id and then under its content hash. Comparing the trees also
  // covers the script's execute bit, the nested repository and the empty folder.
  EXPECT_EQ(tree(data / "agent-originals" / request_id / "sha256" / original->content_hash), folder);

  // Read from the link now on disk, so the comparison with the stored row would fail if the link
  // had been made again after the row was written.
  const auto link = persistence::state::links::identity(claude_entry).value();
  EXPECT_EQ(query("SELECT agent_id, applied_artifact_hash FROM agent_applications"),
            (Rows{{"claude-code", hash}}));
  EXPECT_EQ(query("SELECT entry_path, entry_identity_json FROM managed_entries"),
            (Rows{{claude_entry.string(), persistence::state::links::to_json_text(link)}}));
  EXPECT_EQ(query("SELECT agent_id, enabled FROM agent_skill_intents"), (Rows{{"claude-code", "1"}}));
  // The user's folder has left the entry, so the item that pointed to it no longer counts as
  // present.
  EXPECT_EQ(query("SELECT present FROM items WHERE id = 'i-claude'"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT state FROM mutations WHERE id = '" + std::string(request_id) + "'"), (Rows{{"completed"}}));
  auto listed = feature->catalog()->agent_original_contents(skill_id);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().entry_path, claude_entry);

  // The same request again is answered from the journal; another request under its id is refused.
  const ino_t linked = inode(claude_entry);
  auto again = resolve_agent_conflict(*feature, request(preview->use_center_token));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->operation_id, request_id);
  // The same inode and the single mutation row together show that the repeat neither made the link
  // again nor started a second operation.
  EXPECT_EQ(inode(claude_entry), linked);
  EXPECT_EQ(query("SELECT COUNT(*) FROM mutations"), (Rows{{"1"}}));
  // The id is already used and the token differs, so the answer is the conflict code and not the
  // stale one.
  auto other = resolve_agent_conflict(*feature, request("another-token"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "application_request_conflict");
}

TEST_F(AgentConflictTest, AFolderEqualToTheLibraryCopyPreviewsAsSame) {
  // Overwriting SKILL.md would not be enough: run.sh from the fixture would remain as content that
  // the library copy lacks.
  fs::remove_all(claude_entry);
  write_text(claude_entry / "SKILL.md", "# Writer\nlibrary\n");
  write_text(claude_entry / "notes/a.txt", "notes\n");
  auto preview = preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->relation, content_contracts::SkillContentRelation::Same);
}

// The three cases run on one fixture in the order of their labels, and their changes add up. Each
// attempt therefore takes a new preview, so that its own change is the only one the token does not
// know.
TEST_F(AgentConflictTest, AChangeAfterThePreviewIsRefusedAndTouchesNothing) {
  const std::map<std::string, std::function<void()>> changes = {
      {"folder edited", [&] { write_text(claude_entry / "SKILL.md", "# Writer\nedited\n"); }},
      {"folder replaced by an equal copy",
       [&] {
         // The copy has the same names and texts but is a new folder on disk. Its refusal shows
         // that the token covers which folder stands at the entry and not only what is in it.
         fs::rename(claude_entry, scratch.path() / "aside");
         fs::copy(scratch.path() / "aside", claude_entry, fs::copy_options::recursive);
         fs::remove_all(scratch.path() / "aside");
       }},
      {"library copy edited", [&] { write_text(storage->working_path(skill_id, hash) / "SKILL.md", "# Writer\nchanged\n"); }},
  };
  int attempt = 0;
  for (const auto& [label, change] : changes) {
    auto preview = preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
    ASSERT_TRUE(preview.has_value()) << label;
    change();
    // Read after the change, so the comparison below measures the refused resolve alone.
    const auto folder = tree(claude_entry);
    // The appended digit completes the last group of the UUID, so the ids end in 10, 11 and 12.
    // This works for at most ten cases.
    const std::string id = "0190f1a2-3b4c-7d5e-8f60-00000000001" + std::to_string(attempt++);
    auto refused = resolve_agent_conflict(*feature, request(preview->use_center_token, id));
    ASSERT_FALSE(refused.has_value()) << label;
    EXPECT_EQ(refused.error().code(), "agent_conflict_stale") << label;
    EXPECT_NE(refused.error().message().find("Skill content or target changed; review again"), std::string::npos)
        << label;
    // Asks for the status of the entry itself; a plain is_directory would follow a link to the
    // library copy and pass as well.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(claude_entry))) << label;
    EXPECT_EQ(tree(claude_entry), folder) << label;
  }
  // No row after three attempts: a stale token is refused before a mutation is recorded or an
  // original is saved.
  EXPECT_EQ(query("SELECT COUNT(*) FROM mutations"), (Rows{{"0"}}));
  EXPECT_FALSE(fs::exists(data / "agent-originals"));
}

TEST_F(AgentConflictTest, RequestsAreReadStrictlyAndNeedAUuid) {
  // In order: an extra field, a missing previewToken, an unknown choice, a choice that is not
  // text, and centerId given twice, which a lenient parser would accept.
  for (const std::string text :
       {R"({"centerId":"a","agentId":"b","choice":"use_center","previewToken":"t","requestId":"r","extra":1})",
        R"({"centerId":"a","agentId":"b","choice":"use_center","requestId":"r"})",
        R"({"centerId":"a","agentId":"b","choice":"keep_agent","previewToken":"t","requestId":"r"})",
        R"({"centerId":"a","agentId":"b","choice":7,"previewToken":"t","requestId":"r"})",
        R"({"centerId":"a","centerId":"a","agentId":"b","choice":"use_center","previewToken":"t","requestId":"r"})"}) {
    auto read = read_agent_conflict_request(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().code(), "invalid_application_request") << text;
  }
  // The choice may also be an object whose single key is the choice and whose value is null, and
  // candidateItemId may be null. The id "r" passes here, so reading does not check for a UUID.
  auto read = read_agent_conflict_request(
      R"({"centerId":"a","agentId":"b","candidateItemId":null,"choice":{"use_center":null},"previewToken":"t","requestId":"r"})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->choice, "use_center");

  // Neither the token nor the id is valid, and the code names the request: the id is checked
  // before the token is compared.
  auto refused = resolve_agent_conflict(*feature, request("token", "not-a-uuid"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_application_request");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(claude_entry)));
}

}  // namespace
}  // namespace orvane::skills::agent_conflict
