// Local edits of a library copy against a source update: the sync refuses and marks a conflict,
// the preview names the skills whose own copy holds the edit (not every skill of that artifact),
// and saving the edits first lets the sync go on. Real local-directory source, real database,
// content store and git.

#include "support.hpp"
#include "source_fixture.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceState;
using namespace testing;

class SourceConflictTest : public SourceFollowTest {
protected:
  // The source updated and checked, then the library copy edited: the sync marks the conflict.
  std::string mark_conflict(const SkillsFeature& skills, std::string_view library_body, std::string_view source_body) {
    // The order matters: the source is checked while the library copy is still clean, which yields
    // a usable confirmation. A check made after the edit would report the conflict itself, and the
    // sync would not be what discovers it.
    write_source(source_body);
    auto checked = skills.check_source("skill-1");
    EXPECT_TRUE(checked.has_value());
    // ASSERT macros work only in functions returning void, so a failed step is recorded with
    // EXPECT and ends in an empty hash.
    if (!checked) return {};
    edit_library_copy(library_body);
    auto refused = skills.update_source("skill-1", checked->value.confirmation.value_or(""));
    EXPECT_FALSE(refused.has_value());
    if (refused) return {};
    EXPECT_EQ(refused.error().code(), "source_sync_conflict");
    EXPECT_EQ(refused.error().detail(), "Center content must be saved before synchronizing");
    // The hash of the source's content. Callers compare it with the skill's artifact to tell
    // whether the update was taken.
    return *checked->value.observed_content_hash;
  }
};

// Follows one conflict from marking through preview to resolution, where a single update_source
// call with the preview's token both saves the edits and takes the update.
TEST_F(SourceConflictTest, EditsAreSavedForTheEditedSkillThenTheSourceSyncs) {
  const auto skills = feature();
  const std::string source_hash = mark_conflict(skills, "edited", "v2");
  // The update stays on offer, but the conflict code is set and the confirmation is cleared, so
  // the token from the earlier check no longer stands in the database.
  EXPECT_EQ(column("SELECT state || ' ' || error_code || ' ' || (confirmation IS NULL) FROM source_checks"),
            std::vector<std::string>{"update_available source_sync_conflict 1"});
  // A fresh check also sees the edits.
  auto rechecked = skills.check_source("skill-1");
  ASSERT_TRUE(rechecked.has_value());
  EXPECT_EQ(rechecked->value.reason_code, std::optional<std::string>("source_sync_conflict"));

  auto preview = skills.preview_source_conflict("skill-1");
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // The saved hash is the artifact the library has recorded, not the edited content; the preview
  // carries that separately as actual_content_hash.
  EXPECT_EQ(preview->saved_artifact_hash, initial_hash);
  EXPECT_EQ(preview->source_content_hash, source_hash);
  EXPECT_TRUE(preview->git_available);
  // Notes records the same artifact, but the edit went through Writer's link only.
  ASSERT_EQ(preview->affected_centers.size(), 1u);
  EXPECT_EQ(preview->affected_centers[0].center_id, "skill-1");
  EXPECT_EQ(preview->affected_centers[0].managed_entry_paths, std::vector<std::filesystem::path>{writer_entry});
  // Each way of resolving has its own token, so agreeing to one cannot be used to carry out the
  // other.
  EXPECT_NE(preview->keep_center_confirmation, preview->save_center_then_sync_confirmation);
  // The token can be computed again from the preview and the chosen resolution, which ties it to
  // exactly what the preview showed.
  EXPECT_EQ(preview->save_center_then_sync_confirmation,
            support::source_conflict_confirmation(*preview, model::SourceConflictResolution::SaveCenterThenSync).value());

  auto resolved = skills.update_source("skill-1", preview->save_center_then_sync_confirmation);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_TRUE(resolved->center_saved && resolved->source_synced && resolved->version_recorded);
  // Names the saved edits, although the skill ends up on the source's hash. This is how a caller
  // finds the edited content after the sync has replaced it.
  EXPECT_EQ(resolved->saved_artifact_hash, preview->actual_content_hash);
  EXPECT_EQ(resolved->affected, (std::vector<std::string>{"skill-1"}));
  // The edits were saved in one mutation, then the source was synced.
  EXPECT_EQ(column("SELECT kind || ' ' || state FROM mutations ORDER BY id"),
            (std::vector<std::string>{"preserve_source_conflict completed", "sync_skill completed"}));
  // Notes shared the initial artifact with Writer, yet both its record and its link must stay
  // where they were.
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  EXPECT_EQ(std::filesystem::read_symlink(notes_entry), storage->working_path("skill-2", initial_hash));
  EXPECT_EQ(artifact_of("skill-1"), source_hash);
  // Sorting by rowid after the timestamp keeps insertion order when both versions were written at
  // the same moment: the edits first, then the source.
  EXPECT_EQ(column("SELECT reason FROM content_versions WHERE center_id = 'skill-1' ORDER BY created_at, rowid"),
            (std::vector<std::string>{"center_changes", "source_sync"}));
  EXPECT_EQ(column("SELECT state FROM source_checks WHERE center_id = 'skill-1'"), std::vector<std::string>{"unchanged"});
  // With the edits saved and the source synced there is no conflict left, so asking for its
  // preview is refused.
  EXPECT_EQ(skills.preview_source_conflict("skill-1").error().code(), "source_conflict_stale");
}

TEST_F(SourceConflictTest, SavingThenSyncingWithoutGitWritesNothing) {
  // A sync without git stops before it looks at the library copy: the conflict is marked with git.
  mark_conflict(feature(), "edited", "v2");
  // A second feature over the same storage sees the conflict that the first one marked. Previewing
  // works without git and only reports that it is missing.
  const auto skills = feature(false);
  auto preview = skills.preview_source_conflict("skill-1");
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_FALSE(preview->git_available);
  auto resolved = skills.update_source("skill-1", preview->save_center_then_sync_confirmation);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().code(), "source_conflict_requires_git");
  // Git is required before the first half begins: had the edits been saved before the refusal, a
  // preserve_source_conflict mutation would be here.
  EXPECT_TRUE(column("SELECT id FROM mutations").empty());
  EXPECT_EQ(artifact_of("skill-1"), initial_hash);
  // A token of another preview is stale.
  EXPECT_EQ(skills.update_source("skill-1", preview->keep_center_confirmation).error().detail(),
            "Source conflict preview is stale");
}

TEST_F(SourceConflictTest, EditsEqualToTheSourceAreConfirmedByAFreshCheck) {
  const auto skills = feature();
  // Both bodies are "same", so the edited copy and the source hash alike while the recorded
  // artifact is still the initial one.
  const std::string source_hash = mark_conflict(skills, "same", "same");
  auto preview = skills.preview_source_conflict("skill-1");
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->actual_content_hash, source_hash);
  auto resolved = skills.update_source("skill-1", preview->save_center_then_sync_confirmation);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_TRUE(resolved->center_saved && resolved->source_synced);
  EXPECT_FALSE(resolved->source_error_code.has_value());
  // One mutation is enough: saving the edits already puts the skill on the source's content, so no
  // sync_skill follows and the stored check just turns to unchanged.
  EXPECT_EQ(column("SELECT kind FROM mutations"), std::vector<std::string>{"preserve_source_conflict"});
  EXPECT_EQ(artifact_of("skill-1"), source_hash);
  EXPECT_EQ(column("SELECT state FROM source_checks WHERE center_id = 'skill-1'"), std::vector<std::string>{"unchanged"});
}

TEST_F(SourceConflictTest, KeepingTheEditsSavesThemWithoutGitAndLeavesTheUpdateToTake) {
  const std::string source_hash = mark_conflict(feature(), "edited", "v2");
  // Keeping the edits needs no git, unlike saving and then syncing, so this feature is built
  // without it.
  const auto skills = feature(false);
  auto preview = skills.preview_source_conflict("skill-1");
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // The token for the other resolution is refused as stale. The refusal changes nothing, so the
  // same preview can still be used just below.
  EXPECT_EQ(skills.resolve_source_conflict("skill-1", model::SourceConflictResolution::KeepCenter,
                                           preview->save_center_then_sync_confirmation)
                .error()
                .detail(),
            "Source conflict preview is stale");

  auto kept = skills.resolve_source_conflict("skill-1", model::SourceConflictResolution::KeepCenter,
                                             preview->keep_center_confirmation);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_TRUE(kept->center_saved);
  EXPECT_FALSE(kept->source_synced);
  // Without git the edits become the skill's artifact but no version is recorded, which the empty
  // content_versions table below confirms.
  EXPECT_FALSE(kept->version_recorded);
  EXPECT_FALSE(kept->source_error_code.has_value());
  EXPECT_EQ(kept->saved_artifact_hash, preview->actual_content_hash);
  EXPECT_EQ(kept->affected, (std::vector<std::string>{"skill-1"}));
  EXPECT_EQ(column("SELECT kind || ' ' || state FROM mutations"),
            std::vector<std::string>{"preserve_source_conflict completed"});
  EXPECT_TRUE(column("SELECT reason FROM content_versions").empty());
  EXPECT_EQ(artifact_of("skill-1"), preview->actual_content_hash);
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  // Writer's link now leads to the working path of the saved edits, so the agent goes on reading
  // the edited content.
  EXPECT_EQ(std::filesystem::read_symlink(writer_entry), storage->working_path("skill-1", preview->actual_content_hash));
  // The source's update is still there, now against the saved edits, and a plain sync takes it.
  EXPECT_EQ(column("SELECT state || ' ' || checked_artifact_hash || ' ' || (error_code IS NULL) FROM source_checks"),
            std::vector<std::string>{"update_available " + preview->actual_content_hash + " 1"});
  // Taking the update does need git, so the feature is built again with it, over the same storage.
  const auto with_git = feature();
  // Checking again issues a confirmation against the saved edits. No conflict is reported any
  // more, because the library copy matches its recorded artifact.
  auto checked = with_git.check_source("skill-1");
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(checked->value.state, ContentSourceState::UpdateAvailable);
  EXPECT_FALSE(checked->value.reason_code.has_value());
  auto synced = with_git.update_source("skill-1", checked->value.confirmation.value());
  ASSERT_TRUE(synced.has_value()) << synced.error().message();
  EXPECT_TRUE(synced->source_synced);
  EXPECT_EQ(artifact_of("skill-1"), source_hash);
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
}

// Once the edits are saved, a sync that then fails does not undo them: the result says the
// edits are saved and why the source's content was not taken.
struct FailingSyncCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* edits;
  const char* source;
};

// The fixture already derives from a GoogleTest class, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class SourceSyncAfterSavedEdits : public SourceConflictTest, public ::testing::WithParamInterface<FailingSyncCase> {};

TEST_P(SourceSyncAfterSavedEdits, FailsWithoutUndoingTheSavedEdits) {
  const auto skills = feature();
  mark_conflict(skills, GetParam().edits, GetParam().source);
  auto preview = skills.preview_source_conflict("skill-1");
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // Saves the edits as a step of its own, so that the source can change before finish_source_sync
  // runs. A single update_source call would leave no gap for that.
  auto saved = skills.resolve_source_conflict("skill-1", model::SourceConflictResolution::KeepCenter,
                                              preview->keep_center_confirmation);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  write_source("changed again");
  // Returns a plain result and not an expected: by now the edits are saved, so a failed sync is
  // told through source_error_code and the result keeps the operation id of the save.
  const auto finished = skills.finish_source_sync("skill-1", *preview, *saved);
  EXPECT_TRUE(finished.center_saved);
  EXPECT_FALSE(finished.source_synced);
  EXPECT_EQ(finished.source_error_code, std::optional<std::string>("source_check_stale"));
  EXPECT_EQ(finished.saved_artifact_hash, preview->actual_content_hash);
  EXPECT_EQ(finished.operation_id, saved->operation_id);
  EXPECT_EQ(artifact_of("skill-1"), preview->actual_content_hash);
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  // Only the save is listed, so the failed sync left no sync_skill mutation behind in either case.
  EXPECT_EQ(column("SELECT kind || ' ' || state FROM mutations"),
            std::vector<std::string>{"preserve_source_conflict completed"});
}

INSTANTIATE_TEST_SUITE_P(Resolutions, SourceSyncAfterSavedEdits,
                         ::testing::Values(FailingSyncCase{"EditsOtherThanTheSource", "edited", "v2"},
                                           FailingSyncCase{"EditsEqualToTheSource", "same", "same"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Saves an edit with no source check or conflict involved. The edit is made through Writer's link,
// and only skill-1 may move to the new artifact.
TEST_F(SourceConflictTest, SavingLocalContentMovesOnlyTheNamedSkill) {
  const auto skills = feature();
  edit_library_copy("edited");
  auto saved = skills.save_local_content("skill-1");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_NE(saved->value.artifact_hash, initial_hash);
  EXPECT_EQ(artifact_of("skill-1"), saved->value.artifact_hash);
  EXPECT_EQ(column("SELECT reason FROM content_versions WHERE center_id = 'skill-1'"),
            std::vector<std::string>{"center_changes"});
  // The other skill still records the artifact it had, whose content still hashes to its name.
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  // Hashes the stored content again: the result equals the artifact's name only if the edit did
  // not reach the content that Notes still relies on.
  EXPECT_EQ(catalog->artifact_content_hash(initial_hash).value(), std::optional(initial_hash));
}

}  // namespace
}  // namespace orvane::skills
