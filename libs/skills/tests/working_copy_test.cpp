// The read-only store and the skills' working folders: an edit through one skill's agent link
// stays that skill's, saves and syncs record bytes under the hash that names them, a restore
// gives the version's bytes back through every link, and a data directory whose links lead into
// the store is carried over keeping an edit made there. Real local-directory source, real
// database, content store, links and git.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvane/skills/skill_detail.hpp"
#include "support.hpp"
#include "source_fixture.hpp"

namespace orvane::skills {
namespace {

namespace fs = std::filesystem;
using skill_detail::CenterContentHealth;
using namespace testing;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class WorkingCopyTest : public SourceFollowTest {
protected:
  CenterContentHealth health(const SkillsFeature& skills, std::string_view id) {
    auto shown = skill_detail::detail(skills, id);
    EXPECT_TRUE(shown.has_value()) << shown.error().message();
    return shown ? shown->content_health : CenterContentHealth::Missing;
  }
  // The bytes of an artifact hash to its name.
  void expect_sound(const std::string& hash) {
    auto now = catalog->artifact_content_hash(hash);
    ASSERT_TRUE(now.has_value()) << now.error().message();
    EXPECT_EQ(*now, std::optional(hash));
  }
  std::string version_of(std::string_view reason) {
    auto rows = column("SELECT id FROM content_versions WHERE center_id = 'skill-1' AND reason = '" +
                       std::string(reason) + "' ORDER BY created_at DESC, rowid DESC");
    return rows.empty() ? "" : rows.front();
  }
};

TEST_F(WorkingCopyTest, TheStoreIsReadOnlyAndAnEditThroughOneSkillsLinkStaysItsOwn) {
  const auto skills = feature();
  const fs::path artifact = storage->artifact_path(initial_hash);
  const fs::path writer_copy = storage->working_path("skill-1", initial_hash);
  EXPECT_EQ(fs::read_symlink(writer_entry), writer_copy);
  EXPECT_EQ(fs::read_symlink(notes_entry), storage->working_path("skill-2", initial_hash));
  EXPECT_EQ(mode_of(artifact), 0555u);
  EXPECT_EQ(mode_of(artifact / "SKILL.md"), 0444u);
  EXPECT_EQ(mode_of(writer_copy / "SKILL.md") & 0200u, 0200u);
  // A real copy: never the store's file under a second name.
  struct stat copy {}, stored {};
  ASSERT_EQ(::stat((writer_copy / "SKILL.md").c_str(), &copy), 0);
  ASSERT_EQ(::stat((artifact / "SKILL.md").c_str(), &stored), 0);
  EXPECT_NE(copy.st_ino, stored.st_ino);
  EXPECT_EQ(stored.st_nlink, 1u);

  edit_library_copy("edited through Writer");
  EXPECT_EQ(read_text(notes_entry / "SKILL.md"), skill_text("v1"));
  EXPECT_EQ(read_text(artifact / "SKILL.md"), skill_text("v1"));
  expect_sound(initial_hash);
  EXPECT_EQ(health(skills, "skill-1"), CenterContentHealth::Modified);
  EXPECT_EQ(health(skills, "skill-2"), CenterContentHealth::Ready);

  // Saving records Writer's bytes under their own hash; Notes and its versions stay as they were.
  auto saved = skills.save_local_content("skill-1");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  const std::string edited_hash = saved->value.artifact_hash;
  EXPECT_NE(edited_hash, initial_hash);
  expect_sound(edited_hash);
  expect_sound(initial_hash);
  EXPECT_EQ(read_text(storage->artifact_path(edited_hash) / "SKILL.md"), skill_text("edited through Writer"));
  EXPECT_EQ(fs::read_symlink(writer_entry), storage->working_path("skill-1", edited_hash));
  EXPECT_FALSE(fs::exists(writer_copy));
  EXPECT_EQ(health(skills, "skill-1"), CenterContentHealth::Ready);
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  EXPECT_EQ(column("SELECT count(*) FROM content_versions WHERE center_id = 'skill-2'"), std::vector<std::string>{"0"});
  EXPECT_EQ(read_text(notes_entry / "SKILL.md"), skill_text("v1"));
}

TEST_F(WorkingCopyTest, ARestoreGivesTheVersionsBytesBackThroughEveryLink) {
  const auto skills = feature();
  edit_library_copy("first edit");
  auto first = skills.save_local_content("skill-1");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::string first_version = version_of("center_changes");
  edit_library_copy("second edit");
  auto second = skills.save_local_content("skill-1");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  const std::string second_version = version_of("center_changes");
  ASSERT_NE(first_version, second_version);

  // An unsaved edit in place, then back to the first saved content: the edit is a version first.
  edit_library_copy("unsaved edit");
  auto restored = skills.restore_version("skill-1", first_version);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->restored.value.artifact_hash, first->value.artifact_hash);
  ASSERT_TRUE(restored->saved_edits.has_value());
  const std::string unsaved_hash = restored->saved_edits->value.artifact_hash;
  EXPECT_EQ(read_text(storage->artifact_path(unsaved_hash) / "SKILL.md"), skill_text("unsaved edit"));
  EXPECT_EQ(column("SELECT reason FROM content_versions WHERE artifact_hash = '" + unsaved_hash + "'"),
            std::vector<std::string>{"center_changes"});
  // The restore's own answer reads as it did, the save beside it.
  auto expected_answer = catalog::port::to_json(restored->restored);
  expected_answer["savedEdits"] = {{"operationId", restored->saved_edits->operation_id}, {"artifactHash", unsaved_hash}};
  EXPECT_EQ(to_json(*restored).dump(), expected_answer.dump());
  EXPECT_EQ(read_text(writer_entry / "SKILL.md"), skill_text("first edit"));
  EXPECT_EQ(health(skills, "skill-1"), CenterContentHealth::Ready);

  // To the content it has already, over an edit: the edit is saved, then the version's bytes come back.
  edit_library_copy("edited again");
  auto again = skills.restore_version("skill-1", first_version);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  ASSERT_TRUE(again->saved_edits.has_value());
  EXPECT_EQ(read_text(storage->artifact_path(again->saved_edits->value.artifact_hash) / "SKILL.md"),
            skill_text("edited again"));
  EXPECT_EQ(read_text(writer_entry / "SKILL.md"), skill_text("first edit"));
  EXPECT_EQ(health(skills, "skill-1"), CenterContentHealth::Ready);
  // Without edits there is nothing to save.
  auto clean = skills.restore_version("skill-1", first_version);
  ASSERT_TRUE(clean.has_value()) << clean.error().message();
  EXPECT_FALSE(clean->saved_edits.has_value());
  EXPECT_TRUE(to_json(*clean)["savedEdits"].is_null());

  // The second version's artifact deleted by hand: its bytes come back from the version repository.
  fs::remove_all(storage->artifact_path(second->value.artifact_hash));
  auto repaired = skills.restore_version("skill-1", second_version);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message();
  EXPECT_EQ(read_text(writer_entry / "SKILL.md"), skill_text("second edit"));
  expect_sound(second->value.artifact_hash);
  EXPECT_EQ(read_text(notes_entry / "SKILL.md"), skill_text("v1"));
}

TEST_F(WorkingCopyTest, ASyncAnswersSuccessOnlyWithTheAgentsSeeingItsContent) {
  const auto skills = feature();
  write_source("v2");
  auto checked = skills.check_source("skill-1");
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  edit_library_copy("edited");
  auto refused = skills.update_source("skill-1", checked->value.confirmation.value_or(""));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "source_sync_conflict");
  // The agents still see the edit, which nothing reported as synced.
  EXPECT_EQ(read_text(writer_entry / "SKILL.md"), skill_text("edited"));

  auto preview = skills.preview_source_conflict("skill-1");
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_EQ(preview->affected_centers.size(), 1u);
  EXPECT_EQ(preview->affected_centers[0].center_id, "skill-1");
  auto resolved = skills.update_source("skill-1", preview->save_center_then_sync_confirmation);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  ASSERT_TRUE(resolved->source_synced && resolved->version_recorded);
  EXPECT_EQ(read_text(writer_entry / "SKILL.md"), skill_text("v2"));
  EXPECT_EQ(fs::read_symlink(writer_entry), storage->working_path("skill-1", artifact_of("skill-1")));
  EXPECT_EQ(health(skills, "skill-1"), CenterContentHealth::Ready);
  // The saved edit is a version whose artifact holds the edited bytes under their own hash.
  auto saved_hash = column("SELECT artifact_hash FROM content_versions WHERE center_id = 'skill-1' AND reason = "
                           "'center_changes'");
  ASSERT_EQ(saved_hash.size(), 1u);
  expect_sound(saved_hash[0]);
  EXPECT_EQ(read_text(storage->artifact_path(saved_hash[0]) / "SKILL.md"), skill_text("edited"));
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  EXPECT_EQ(read_text(notes_entry / "SKILL.md"), skill_text("v1"));
}

class EarlierLayoutTest : public WorkingCopyTest {
protected:
  EarlierLayoutTest() { keep_earlier_layout = true; }
};

TEST_F(EarlierLayoutTest, AnEarlierLayoutIsCarriedOverKeepingAnEditMadeInTheStore) {
  // As an earlier version left it: writable artifacts, links into the store, an edit made there.
  const fs::path artifact = storage->artifact_path(initial_hash);
  fs::permissions(artifact, fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(artifact / "SKILL.md", fs::perms::owner_write, fs::perm_options::add);
  write_file(writer_entry / "SKILL.md", skill_text("edited in the store"));
  EXPECT_EQ(fs::read_symlink(writer_entry), artifact);

  auto recovered = storage->recover();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().message();
  EXPECT_TRUE(recovered->failures.empty());
  for (const auto& [entry, id] : {std::pair{writer_entry, "skill-1"}, std::pair{notes_entry, "skill-2"}}) {
    EXPECT_EQ(fs::read_symlink(entry), storage->working_path(id, initial_hash));
    EXPECT_EQ(read_text(entry / "SKILL.md"), skill_text("edited in the store"));
  }
  EXPECT_EQ(column("SELECT count(*) FROM managed_entries WHERE expected_target_path LIKE '%/content/sha256/%'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(mode_of(artifact), 0555u);
  EXPECT_EQ(mode_of(artifact / "SKILL.md") & 0222u, 0u);
  EXPECT_TRUE(fs::exists(storage->content_root() / "working" / ".settled"));

  // The edit reads as Writer's own modification, which saving records.
  const auto skills = feature();
  EXPECT_EQ(health(skills, "skill-1"), CenterContentHealth::Modified);
  auto saved = skills.save_local_content("skill-1");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  expect_sound(saved->value.artifact_hash);
  EXPECT_EQ(read_text(writer_entry / "SKILL.md"), skill_text("edited in the store"));

  // Carrying over again changes nothing.
  auto again = storage->recover();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(fs::read_symlink(writer_entry), storage->working_path("skill-1", saved->value.artifact_hash));
}

}  // namespace
}  // namespace orvane::skills
