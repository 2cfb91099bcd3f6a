// The library removal journal: prepare, commit, complete and rollback of a managed removal.

#include <gtest/gtest.h>

#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "repositories_fixture.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::testing {
namespace {

using state::library::CenterSnapshot;
using state::library::OperationState;
using state::library::PreparedRemoval;

// Fixture for one skill, c1, with artifact hash v2-aaa and item i1 as its single origin. Item i2
// is managed too but starts as the origin of nothing, so a test can link it as a second origin or
// remove it without touching the skill. Most tests dump the tables before a step and compare them
// after a rollback or a refused call.
class RemovalJournalTest : public RepositoryTest {
protected:
  RemovalJournalTest() {
    add_source("s1");
    add_item("i1", "s1", "managed");
    add_item("i2", "s1", "managed");
    add_center("c1", "Writer", "v2-aaa");
    add_origin("c1", "i1");
    confirm_translation("i1", "Schreibt Texte");
    // The skill's own text differs on purpose from the one confirmed for i1. After a rollback,
    // "Edited by hand" shows that the deleted row itself came back, while "Schreibt Texte" shows
    // that it was copied again from the item.
    execute(storage, "INSERT INTO center_description_translations (center_id, confirmed_text, target_language, "
                     "source_hash) VALUES ('c1', 'Edited by hand', 'manual', 'h-edited')");
  }

  // Everything a library skill gathers while it is used.
  void give_skill_its_records() {
    // One intent is on and one is off, so a journal that kept just the enabled agents, or lost the
    // flag, would be noticed.
    execute(storage, "INSERT INTO agent_skill_intents (center_id, agent_id, enabled) VALUES ('c1', 'codex', 1), "
                     "('c1', 'claude-code', 0)");
    execute(storage, "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) VALUES ('c1', "
                     "'codex', 'v2-aaa')");
    execute(storage, "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, expected_target_path, "
                     "expected_artifact_hash, entry_identity_json) VALUES ('codex', 'writer', 'c1', "
                     "'/h/.codex/skills/writer', '/d/content/sha256/v2-aaa', 'v2-aaa', '{\"device\":1,\"inode\":2}')");
    // The NULL columns matter here: a rollback has to bring them back as NULL, not as empty text,
    // for the dumps to match.
    execute(storage, "INSERT INTO source_checks (center_id, state, checked_artifact_hash, source_revision, "
                     "observed_content_hash, read_token_json, confirmation, error_code, checked_at) VALUES ('c1', "
                     "'update_available', 'v2-aaa', 'r2', 'v2-bbb', '{}', NULL, NULL, 1700000000)");
    // Two versions share the center and the hash and differ in id, revision, reason and time, so a
    // restore must handle several rows per table.
    execute(storage, "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, created_at) "
                     "VALUES ('v1', 'c1', 'v2-aaa', 'abc', 'baseline', 1699999999), ('v2', 'c1', 'v2-aaa', 'def', "
                     "'sync', 1700000001)");
  }

  // The snapshot names c1 with origin i1 whatever item is passed. A test that wants a removal
  // without a skill has to reset the center itself, as the one for rm-2 in the payload test does.
  PreparedRemoval removal_of(std::string_view operation, std::string_view item,
                             state::library::UnmanagedDecision decision = state::library::UnmanagedDecision::Ignored) {
    PreparedRemoval removal;
    removal.operation_id = std::string(operation);
    removal.item_id = std::string(item);
    removal.decision = decision;
    removal.center = CenterSnapshot{.id = "c1", .name = "Writer", .artifact_hash = "v2-aaa", .origin_item_id = "i1"};
    return removal;
  }

  lifecycle::library::LibraryRepositoryStore repository{storage, nullptr};
};

TEST_F(RemovalJournalTest, RollingBackACommittedRemovalRestoresExactlyTheRowsItDeleted) {
  give_skill_its_records();
  // Taken before the removal is prepared. The later comparison holds although the journal has
  // gained row rm-1 by then, so this form of the dump leaves the journal out; its state is checked
  // separately.
  const auto before = dump_tables(storage);
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-1", "i1")).has_value());
  auto committed = repository.commit_removal("rm-1");
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");
  // With its last origin gone the skill goes too, and so do the rows in these tables that name c1.
  // A new table that refers to a center belongs in this list and in give_skill_its_records.
  for (std::string_view table : {"agent_applications", "managed_entries", "source_checks", "content_versions",
                                 "agent_skill_intents", "center_description_translations", "origins"})
    EXPECT_EQ(single("SELECT COUNT(*) FROM " + std::string(table)), "0") << table;
  // The item outlives the skill; the commit gives it the decision carried by the removal, and the
  // rollback has to turn that back into "managed".
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "ignored");

  auto rolled_back = repository.rollback_removal("rm-1");
  ASSERT_TRUE(rolled_back.has_value()) << rolled_back.error().message();
  EXPECT_EQ(dump_tables(storage), before);
  EXPECT_EQ(journal_state(storage, "rm-1"), "rolled_back");
}

TEST_F(RemovalJournalTest, TheJournalKeepsTheSkillIntents) {
  give_skill_its_records();
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-1", "i1")).has_value());
  // The removal passed in holds no intents, so prepare reads them from the tables. Rows ('codex',
  // 1) and ('claude-code', 0) become a map with claude-code first and the numbers turned into
  // booleans. The whole text is compared, so renaming or reordering a key fails here.
  auto payload = single("SELECT payload FROM mutations WHERE id = 'rm-1'");
  EXPECT_EQ(payload,
            "{\"operation_id\":\"rm-1\",\"item_id\":\"i1\",\"decision\":\"ignored\",\"center\":{\"id\":\"c1\","
            "\"kind\":\"skill\",\"name\":\"Writer\",\"artifactHash\":\"v2-aaa\",\"originItemId\":\"i1\"},"
            "\"artifact\":null,\"skill_intents\":{\"claude-code\":false,\"codex\":true}}");

  PreparedRemoval without_center = removal_of("rm-2", "i2");
  without_center.center.reset();
  ASSERT_TRUE(repository.prepare_removal(without_center).has_value());
  // Without a center there is no skill to read intents for, so the map is empty even though c1
  // still has two intent rows.
  EXPECT_NE(single("SELECT payload FROM mutations WHERE id = 'rm-2'").find("\"center\":null,\"artifact\":null,"
                                                                             "\"skill_intents\":{}"),
            std::string::npos);
}

TEST_F(RemovalJournalTest, ASecondOriginKeepsTheSkill) {
  // With i2 linked as well, removing i1 takes away one link, not the skill. No artifact is
  // reported for removal, because c1 still uses v2-aaa.
  add_origin("c1", "i2");
  EXPECT_EQ(repository.removal_artifact("i1").value(), std::nullopt);
  const auto before = dump_tables(storage);
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-1", "i1", state::library::UnmanagedDecision::Pending)).has_value());
  ASSERT_TRUE(repository.commit_removal("rm-1").has_value());
  EXPECT_EQ(single("SELECT group_concat(item_id) FROM origins"), "i2");
  EXPECT_EQ(single("SELECT confirmed_text FROM center_description_translations"), "Edited by hand");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "pending");
  // The undo must put back just the i1 link and the old decision; c1 and its translation were
  // never deleted.
  ASSERT_TRUE(repository.rollback_removal("rm-1").has_value());
  EXPECT_EQ(dump_tables(storage), before);
}

TEST_F(RemovalJournalTest, RemovalArtifactOnlyForTheOnlyUserOfTheArtifact) {
  // Three cases: i1 is the sole origin of the sole center with v2-aaa, so the hash is returned; i2
  // is the origin of no center, so there is nothing to return; once c2 has the same hash, removing
  // i1 must leave the artifact in place for c2.
  EXPECT_EQ(repository.removal_artifact("i1").value(), "v2-aaa");
  EXPECT_EQ(repository.removal_artifact("i2").value(), std::nullopt);
  add_center("c2", "Twin", "v2-aaa");
  EXPECT_EQ(repository.removal_artifact("i1").value(), std::nullopt);
}

TEST_F(RemovalJournalTest, StepsRepeatWithoutChangeAndRefuseFinishedRows) {
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-1", "i1")).has_value());
  // Completing is lenient: a row that is still prepared stays as it is, and an unknown id succeeds
  // too. Commit differs and fails for an unknown id, as checked further down.
  ASSERT_TRUE(repository.complete_removal("rm-1").has_value());
  ASSERT_TRUE(repository.complete_removal("unknown").has_value());
  EXPECT_EQ(journal_state(storage, "rm-1"), "prepared");

  ASSERT_TRUE(repository.commit_removal("rm-1").has_value());
  const auto committed = dump_tables(storage, true);
  // A repeated commit succeeds and changes nothing, so a caller that doesn't know whether its
  // first commit went through can call it again.
  ASSERT_TRUE(repository.commit_removal("rm-1").has_value());
  EXPECT_EQ(dump_tables(storage, true), committed);

  ASSERT_TRUE(repository.complete_removal("rm-1").has_value());
  EXPECT_EQ(journal_state(storage, "rm-1"), "completed");
  // Completed is final: from here neither commit nor rollback is accepted, and the message names
  // the operation and its state.
  EXPECT_EQ(repository.commit_removal("rm-1").error().message(),
            "library repository failed: removal operation rm-1 is completed");
  EXPECT_EQ(repository.rollback_removal("rm-1").error().message(),
            "library repository failed: removal operation rm-1 is completed");
  EXPECT_FALSE(repository.commit_removal("unknown").has_value());

  // From prepared, a rollback has no deleted rows to restore. It may be repeated, but afterwards
  // the same operation can no longer be committed.
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-2", "i2")).has_value());
  const auto before_rollback = dump_tables(storage);
  ASSERT_TRUE(repository.rollback_removal("rm-2").has_value());
  ASSERT_TRUE(repository.rollback_removal("rm-2").has_value());
  EXPECT_EQ(dump_tables(storage), before_rollback) << "undoing a prepared removal changes only its journal row";
  EXPECT_EQ(repository.commit_removal("rm-2").error().message(),
            "library repository failed: removal operation rm-2 is rolled_back");
}

TEST_F(RemovalJournalTest, PendingRemovalsListPreparedAndCommittedRows) {
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-b", "i1")).has_value());
  ASSERT_TRUE(repository.commit_removal("rm-b").has_value());
  // Prepared after rm-b yet expected first in the list, so the result doesn't follow the order of
  // preparation. Both rm-a and rm-c are for i2: an open removal doesn't block preparing another
  // for the same item.
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-a", "i2")).has_value());
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-c", "i2")).has_value());
  ASSERT_TRUE(repository.rollback_removal("rm-c").has_value());
  auto pending = repository.pending_removals();
  ASSERT_TRUE(pending.has_value()) << pending.error().message();
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].first.operation_id, "rm-a");
  EXPECT_EQ((*pending)[0].second, OperationState::Prepared);
  // The complete record is compared, so everything prepare wrote to the payload must survive being
  // read back after the commit.
  EXPECT_EQ((*pending)[1].first, removal_of("rm-b", "i1"));
  EXPECT_EQ((*pending)[1].second, OperationState::Committed);
}

TEST_F(RemovalJournalTest, FailedCommitsAndUndosLeaveEverythingAsItWas) {
  // This row alone makes the commit fail. The journal row must then still be prepared and no table
  // half emptied.
  execute(storage, "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) VALUES ('o1', 'c1', "
                   "'codex', '{}')");
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-1", "i1")).has_value());
  auto before = dump_tables(storage, true);
  EXPECT_FALSE(repository.commit_removal("rm-1").has_value()) << "saved agent originals keep the skill";
  EXPECT_EQ(dump_tables(storage, true), before);

  // Written by hand as a committed removal with neither recorded rows nor a center, which leaves
  // the rollback nothing to rebuild from. It refuses, and the row stays committed instead of being
  // marked as rolled back.
  insert_journal_row(storage, "rm-2", "remove_managed", "committed",
                     "{\"operation_id\":\"rm-2\",\"item_id\":\"i2\",\"decision\":\"pending\",\"center\":null}");
  EXPECT_EQ(repository.rollback_removal("rm-2").error().message(),
            "library repository failed: committed removal does not contain its original center");
  EXPECT_EQ(journal_state(storage, "rm-2"), "committed");

  // Recorded rows that no longer fit (the origin is back already) fail as the repository with
  // SQLite's text, and name SQLite's result code.
  ASSERT_TRUE(repository.prepare_removal(removal_of("rm-3", "i1")).has_value());
  // Marks rm-3 as committed without running the commit, so the origin (c1, i1) still exists and
  // inserting the recorded one breaks the unique key. The json() call makes removed_rows a nested
  // object; without it json_set would store a string.
  execute(storage, "UPDATE mutations SET state = 'committed', payload = json_set(payload, '$.removed_rows', "
                   "json('{\"origins\":[{\"center_id\":\"c1\",\"item_id\":\"i1\"}]}')) WHERE id = 'rm-3'");
  before = dump_tables(storage, true);
  auto refused = repository.rollback_removal("rm-3");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "repository");
  EXPECT_TRUE(refused.error().message().starts_with("library repository failed: UNIQUE constraint failed: origins."))
      << refused.error().message();
  EXPECT_TRUE(refused.error().cause().starts_with("sqlite_")) << refused.error().cause();
  EXPECT_EQ(dump_tables(storage, true), before);
}

TEST_F(RemovalJournalTest, AJournalWithoutRecordedRowsIsUndoneFromItsRecord) {
  // Puts the tables in the state a commit would leave, with the journal row below lacking
  // removed_rows. The rollback then has to rebuild the skill from the center and the intents in
  // the payload.
  execute(storage, "DELETE FROM center_description_translations");
  execute(storage, "DELETE FROM origins");
  execute(storage, "DELETE FROM centers");
  execute(storage, "UPDATE decisions SET decision = 'pending' WHERE item_id = 'i1'");
  insert_journal_row(storage, "rm-1", "remove_managed", "committed",
                     "{\"operation_id\":\"rm-1\",\"item_id\":\"i1\",\"decision\":\"pending\",\"center\":{\"id\":"
                     "\"c1\",\"kind\":\"skill\",\"name\":\"Writer\",\"artifactHash\":\"v2-aaa\",\"originItemId\":"
                     "\"i1\"},\"artifact\":null,\"skill_intents\":{\"codex\":true}}");
  ASSERT_TRUE(repository.rollback_removal("rm-1").has_value());
  // The payload holds no normalized name; "writer" is derived from "Writer" while the center is
  // rebuilt.
  EXPECT_EQ(single("SELECT name || ' ' || normalized_name || ' ' || artifact_hash FROM centers WHERE id = 'c1'"),
            "Writer writer v2-aaa");
  EXPECT_EQ(single("SELECT agent_id || enabled FROM agent_skill_intents"), "codex1");
  EXPECT_EQ(single("SELECT item_id FROM origins WHERE center_id = 'c1'"), "i1");
  // The hand-edited text was not recorded, so the translation is copied from the one confirmed for
  // i1. This is the visible difference from a rollback that has the deleted rows.
  EXPECT_EQ(single("SELECT confirmed_text FROM center_description_translations"), "Schreibt Texte");
  // The "pending" in the payload is the decision the removal set, not the earlier one, so the undo
  // goes back to "managed".
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "managed");
}

}  // namespace
}  // namespace orvane::persistence::testing
