/*
 * Drives the steps that set an entry aside, put a new link in place or swap one entry for another,
 * on real files, and checks what is left after a step, a repeat or an undo. Each change is
 * prepared with a token and an index that form its hidden side names, then staged, applied or
 * published, and at last finished or rolled back. Entities are compared by device and inode, which
 * tells a moved original from a copy. Further tests cover the stored JSON forms and the leftovers
 * of a crash between two steps.
 */
#include <nlohmann/json.hpp>

#include "entries_fixture.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "agents/entry_steps.hpp"

namespace orvane::persistence {
namespace {

namespace em = agents;
using testing::TemporaryHome;

// Backups want a token in UUID form, as the refused "not-a-uuid" shows; the replacement tests get
// by with short ones such as "op-1".
constexpr const char* steps_mutation_id = "0190f1a2-3b4c-7d5e-8f60-718293a4b5c6";

class EntrySteps : public TemporaryHome {
protected:
  // Members are initialised in the order they are declared, after the base's home_. entry_ is
  // built from skills_ and must stay below it. It is only a path: each test decides what stands
  // there.
  std::filesystem::path target_ = folder("content/sha256/v2-new");
  std::filesystem::path old_target_ = folder("content/sha256/v2-old");
  std::filesystem::path skills_ = folder(".claude/skills");
  std::filesystem::path entry_ = skills_ / "review";
};

TEST_F(EntrySteps, BackupPreparesStagesAndFinishes) {
  file(".claude/skills/review/SKILL.md", "own");
  EXPECT_EQ(em::EntryBackup::prepare(entry_, "not-a-uuid", 0).error().message(), "invalid_application_request");
  // Preparing looks at the entry on disk, so a missing one gives the system's own text for error
  // 2.
  EXPECT_EQ(em::EntryBackup::prepare(skills_ / "absent", steps_mutation_id, 0).error().message(),
            "No such file or directory (os error 2)");

  auto backup = em::EntryBackup::prepare(entry_, steps_mutation_id, 3);
  ASSERT_TRUE(backup);
  // The side name lies in the entry's own folder and carries token, index and role, here index 3
  // and "disabled", so the changes of one operation keep apart.
  EXPECT_EQ(backup->backup, skills_ / (std::string(".orvane-") + steps_mutation_id + "-3-disabled"));
  ASSERT_TRUE(backup->finish());  // never staged: nothing happens
  EXPECT_TRUE(present(entry_ / "SKILL.md"));

  ASSERT_TRUE(backup->stage());
  EXPECT_FALSE(present(entry_));
  // Staging cannot be repeated: the entry has already moved to the backup name, and the second
  // call refuses.
  EXPECT_EQ(backup->stage().error().message(), "application_recovery_required");

  folder(".claude/skills/review");  // the user puts a new folder there
  // Undoing must not write over what the user put there meanwhile. Both the new folder and the
  // backup survive the refusal, so the undo works once the name is free again.
  EXPECT_EQ(backup->rollback().error().message(), "application_recovery_required");
  EXPECT_TRUE(present(entry_));
  EXPECT_TRUE(present(backup->backup / "SKILL.md"));
  std::filesystem::remove(entry_);

  ASSERT_TRUE(backup->rollback());
  EXPECT_TRUE(present(entry_ / "SKILL.md"));
  ASSERT_TRUE(backup->rollback());  // prepared again: nothing to do
  // A backup that was rolled back can be staged anew with the same object. Finishing then drops
  // the side entry, and finishing once more succeeds with nothing left to do.
  ASSERT_TRUE(backup->stage());
  ASSERT_TRUE(backup->finish());
  EXPECT_TRUE(side_names(skills_).empty());
  ASSERT_TRUE(backup->finish());
}

TEST_F(EntrySteps, CreationStagesBesideAnOccupantOnlyWithTheFlag) {
  auto creation = em::EntryCreation::prepare(entry_, target_, steps_mutation_id, 0);
  ASSERT_TRUE(creation);
  EXPECT_EQ(creation->staging, skills_ / (std::string(".orvane-") + steps_mutation_id + "-0-created"));
  folder(".claude/skills/review");
  // By default an occupied entry stops the creation before any side name is made.
  EXPECT_EQ(creation->stage().error().message(), "application_recovery_required");
  EXPECT_FALSE(present(creation->staging));

  creation->allow_occupied_before_publication = true;
  ASSERT_TRUE(creation->stage());
  // The flag loosens staging only. Publishing still needs a free name, and while the folder is
  // there the rollback refuses as well; the staged link outlives both refusals, so publishing
  // works after the folder is gone.
  EXPECT_EQ(creation->publish().error().message(), "application_recovery_required");
  EXPECT_EQ(creation->rollback().error().message(), "application_recovery_required");
  std::filesystem::remove(entry_);
  ASSERT_TRUE(creation->publish());
  // The same inode shows that the staged link itself went to the entry's name, not a second link
  // like it.
  EXPECT_EQ(*state::links::identity(entry_), *creation->staged);
  ASSERT_TRUE(creation->cleanup_staging());
  EXPECT_TRUE(*creation->matches(entry_));
  EXPECT_TRUE(side_names(skills_).empty());
}

TEST_F(EntrySteps, CreationPublishRefusesAFolderThatAppeared) {
  auto creation = em::EntryCreation::prepare(entry_, target_, steps_mutation_id, 1);
  ASSERT_TRUE(creation && creation->stage());
  folder(".claude/skills/review");
  EXPECT_EQ(creation->publish().error().message(), "application_recovery_required");
  EXPECT_TRUE(std::filesystem::is_directory(entry_));
  // The refused publication leaves the staged link as it was, so nothing is lost on either side.
  EXPECT_TRUE(*creation->matches(creation->staging));
}

TEST_F(EntrySteps, CreationRecoversCommittedAndRollsBack) {
  auto creation = em::EntryCreation::prepare(entry_, target_, steps_mutation_id, 2);
  ASSERT_TRUE(creation && creation->stage());
  ASSERT_TRUE(creation->recover_committed());  // staged, not published: publishes
  EXPECT_TRUE(*creation->matches(entry_));
  ASSERT_TRUE(creation->recover_committed());  // published: nothing more
  // Rolling back after publication takes the published link away again; a second rollback finds
  // nothing and still succeeds.
  ASSERT_TRUE(creation->rollback());
  EXPECT_FALSE(present(entry_));
  EXPECT_TRUE(side_names(skills_).empty());
  ASSERT_TRUE(creation->rollback());
}

TEST_F(EntrySteps, ReplacementPrepareChecksTokenAndSideNames) {
  link(".claude/skills/review", old_target_);
  // The underscore and the empty token are refused, while "op-1" with its hyphen passes below.
  EXPECT_EQ(em::Replacement::prepare(entry_, target_, "bad_token", 0).error().message(),
            "invalid_application_request");
  EXPECT_EQ(em::Replacement::prepare(entry_, target_, "", 0).error().message(), "invalid_application_request");
  // A side name left from the same token and index, here "op-1" and 7, blocks the preparation even
  // though the staging name itself is free. Index 8 gives other names and goes through.
  folder(".claude/skills/.orvane-op-1-7.original");
  EXPECT_EQ(em::Replacement::prepare(entry_, target_, "op-1", 7).error().message(),
            "application_recovery_required");

  auto replacement = em::Replacement::prepare(entry_, target_, "op-1", 8);
  ASSERT_TRUE(replacement);
  EXPECT_EQ(replacement->staging, skills_ / ".orvane-op-1-8");
  EXPECT_EQ(replacement->anchor, skills_ / ".orvane-op-1-8.anchor");
}

TEST_F(EntrySteps, ReplacementAppliedTwiceSwapsOnce) {
  file(".claude/skills/review/SKILL.md", "agent's own");
  auto replacement = em::Replacement::prepare(entry_, target_, "op", 0);
  ASSERT_TRUE(replacement && replacement->stage());
  // The anchor is a second name for the staged link's own inode, so it still holds the new link if
  // the entry gets lost.
  EXPECT_EQ(*state::links::identity(*replacement->anchor), *replacement->staged);
  ASSERT_TRUE(replacement->apply());
  // The second call must see that the exchange is done. Swapping blindly would bring the original
  // back to the entry.
  ASSERT_TRUE(replacement->apply());
  EXPECT_EQ(*state::links::identity(entry_), *replacement->staged);
  // The exchange leaves the original under the staging name, where it stays available for an undo
  // until finish.
  EXPECT_EQ(*state::links::identity(replacement->staging), replacement->original);
  ASSERT_TRUE(replacement->finish());
  ASSERT_TRUE(replacement->cleanup_anchor());
  EXPECT_TRUE(side_names(skills_).empty());
  EXPECT_TRUE(*state::redirect_points_to(entry_, target_));
}

TEST_F(EntrySteps, ReplacementRestoresALostEntryFromTheAnchor) {
  link(".claude/skills/review", old_target_);
  auto replacement = em::Replacement::prepare(entry_, target_, "op", 0);
  ASSERT_TRUE(replacement && replacement->stage() && replacement->apply());
  // The entry was one name of the new link and the anchor is the other; recovery restores the
  // entry from it.
  std::filesystem::remove(entry_);
  ASSERT_TRUE(replacement->recover_committed());
  EXPECT_TRUE(*replacement->is_new(entry_));
}

TEST_F(EntrySteps, ReplacementRollbackAfterTheExchange) {
  file(".claude/skills/review/SKILL.md", "agent's own");
  auto replacement = em::Replacement::prepare(entry_, target_, "op", 0);
  ASSERT_TRUE(replacement && replacement->stage() && replacement->apply());
  ASSERT_TRUE(replacement->rollback());
  // The rollback swaps the original back with its own inode and content, and removes both the
  // staging name and the anchor.
  EXPECT_EQ(*state::links::identity(entry_), replacement->original);
  EXPECT_TRUE(present(entry_ / "SKILL.md"));
  EXPECT_TRUE(side_names(skills_).empty());
}

TEST_F(EntrySteps, ReplacementWithoutAnchorNeitherMakesNorChecksOne) {
  link(".claude/skills/review", old_target_);
  auto replacement = em::Replacement::prepare(entry_, target_, "op", 0);
  ASSERT_TRUE(replacement);
  // The anchor has to be dropped before staging, which is the step that would make it.
  replacement->anchor.reset();
  ASSERT_TRUE(replacement->stage() && replacement->apply() && replacement->finish());
  EXPECT_TRUE(side_names(skills_).empty());
}

TEST_F(EntrySteps, StoredForms) {
  // The values follow the field order entry, target, staging, original, staged, anchor,
  // old_staging. The text is compared byte for byte: key order counts, and unset values are
  // written as null, not left out.
  em::Replacement replacement{"/h/e", "/c/t", "/h/.orvane-op-0", {1, 2}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(em::to_json(replacement)->dump(),
            R"({"entry":"/h/e","target":"/c/t","staging":"/h/.orvane-op-0","original":{"device":1,"inode":2},)"
            R"("staged":null,"anchor":null,"old_staging":null})");
  // Reading is more lenient than writing: missing optional fields come out unset and an unknown
  // field is ignored.
  auto minimal = em::parse_replacement(
      R"({"entry":"/h/e","target":"/c/t","staging":"/h/s","original":{"device":1,"inode":2},"future":1})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->anchor);
  EXPECT_FALSE(minimal->staged);

  auto creation = em::parse_entry_creation(R"({"entry":"/h/e","target":"/c/t","staging":"/h/s"})");
  ASSERT_TRUE(creation);
  EXPECT_FALSE(creation->allow_occupied_before_publication);
  creation->staged = state::EntryIdentity{3, 4};
  EXPECT_EQ(*em::parse_entry_creation(em::to_json(*creation)->dump()), *creation);
  // A key given twice is refused, so neither of the two values is silently picked.
  EXPECT_FALSE(em::parse_entry_creation(R"({"entry":"/a","entry":"/b","target":"/c/t","staging":"/h/s"})"));

  em::EntryBackup backup{"/h/e", "/h/b", {5, 6}};
  EXPECT_EQ(em::to_json(backup)->dump(), R"({"entry":"/h/e","backup":"/h/b","original":{"device":5,"inode":6}})");
  // The original's identity is required, and the error names the missing field.
  EXPECT_EQ(em::parse_entry_backup(R"({"entry":"/h/e","backup":"/h/b"})").error().message(),
            "missing field `original`");

  em::OwnedDirectory owned{"/h/.claude", std::nullopt};
  EXPECT_EQ(em::to_json(owned)->dump(), R"({"path":"/h/.claude","identity":null})");
  EXPECT_EQ(*em::parse_owned_directory(R"({"path":"/h/.claude"})"), owned);

  // The byte 0xff occurs nowhere in valid UTF-8, though a Linux file name may hold it. Storing
  // such a path fails instead of changing it.
  backup.entry = std::string("/h/\xff");
  EXPECT_EQ(em::to_json(backup).error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace orvane::persistence

namespace orvane::persistence {
namespace {

class EntryStepCrashLeftovers : public TemporaryHome {
protected:
  std::filesystem::path target_ = folder("content/sha256/v2-new");
  std::filesystem::path skills_ = folder(".claude/skills");
  std::filesystem::path entry_ = skills_ / "review";
};

// A crash between making a staged link and storing its identity leaves a link that no record
// names; recovery removes it only while it is a link to the change's own target.
TEST_F(EntryStepCrashLeftovers, UnrecordedStagedLinksAreRemovedOnRollback) {
  auto creation = em::EntryCreation::prepare(entry_, target_, steps_mutation_id, 0);
  ASSERT_TRUE(creation);
  // Making the link by hand, not through stage, leaves creation->staged unset, just as a crash
  // before the identity was stored would.
  ASSERT_TRUE(state::create_directory_link(target_, creation->staging));
  ASSERT_TRUE(creation->rollback());
  EXPECT_TRUE(side_names(skills_).empty());

  file(".claude/skills/review/SKILL.md", "own");
  auto replacement = em::Replacement::prepare(entry_, target_, "op", 0);
  ASSERT_TRUE(replacement);
  ASSERT_TRUE(state::create_directory_link(target_, replacement->staging));
  // Here both side names exist but the exchange never ran, so the rollback removes the two names
  // and must leave the original at the entry.
  ASSERT_TRUE(state::links::link_identity(replacement->staging, *replacement->anchor));
  ASSERT_TRUE(replacement->rollback());
  EXPECT_TRUE(side_names(skills_).empty());
  EXPECT_EQ(*state::links::identity(entry_), replacement->original);
}

TEST_F(EntryStepCrashLeftovers, ForeignEntitiesUnderASideNameStay) {
  auto creation = em::EntryCreation::prepare(entry_, target_, steps_mutation_id, 0);
  ASSERT_TRUE(creation);
  // The link bears the staging name but leads to another folder, so it cannot be the one this
  // change made.
  link(".claude/skills/" + creation->staging.filename().string(), folder("elsewhere"));
  EXPECT_EQ(creation->rollback().error().message(), "application_recovery_required");
  std::filesystem::remove(creation->staging);
  folder(".claude/skills/" + creation->staging.filename().string());
  EXPECT_EQ(creation->cleanup_staging().error().message(), "application_recovery_required");
  EXPECT_TRUE(std::filesystem::is_directory(creation->staging));

  creation->staged = state::EntryIdentity{1, 1};  // recorded: an unknown link is never taken for ours
  std::filesystem::remove(creation->staging);
  // This link does lead to the right target, but its inode is not the recorded one. A recorded
  // identity outweighs the target.
  ASSERT_TRUE(state::create_directory_link(target_, creation->staging));
  EXPECT_EQ(creation->cleanup_staging().error().message(), "application_recovery_required");
}

TEST_F(EntryStepCrashLeftovers, CleanupOriginalHonoursOldStaging) {
  file(".claude/skills/review/SKILL.md", "own");
  auto replacement = em::Replacement::prepare(entry_, target_, "op", 0);
  ASSERT_TRUE(replacement && replacement->stage() && replacement->apply());
  const auto moved = skills_ / ".orvane-op-0.original";
  std::filesystem::rename(replacement->staging, moved);
  // The original now lies under another name than staging, and old_staging tells the clean-up
  // where to look. The repeat finds nothing and succeeds.
  replacement->old_staging = moved;
  ASSERT_TRUE(replacement->cleanup_original());
  EXPECT_FALSE(present(moved));
  ASSERT_TRUE(replacement->cleanup_original());
}

}  // namespace
}  // namespace orvane::persistence
