// The library repository: look-ups, origin association and the two-phase ingest.

#include <functional>

#include <gtest/gtest.h>

#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "repositories_fixture.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::testing {
namespace {

using state::library::CenterSnapshot;
using lifecycle::library::LibraryRepositoryStore;
using state::library::PreparedIngest;

// Stands in for the version history: records what the repository asked of it.
class RecordingLedger final : public lifecycle::version_ledger::VersionLedger {
public:
  // Answers with fixed values, so the tests can spell out the expected payloads and rows. The call
  // is counted before anything else, so even one that creates no version shows up in `prepared`.
  std::expected<lifecycle::version_ledger::PreparedVersion, state::StateError> prepare_version(const std::filesystem::path&,
                                                                     const CenterSnapshot& center,
                                                                     std::string_view artifact_hash,
                                                                     std::string_view reason, bool create_version,
                                                                     const std::optional<std::string>&) override {
    ++prepared;
    // Runs in the middle of the repository's own step, which lets a test change the journal row
    // after the repository has read it and before it records the version.
    if (while_preparing) while_preparing();
    // Without a new version only the current ref is handed back.
    if (!create_version) return lifecycle::version_ledger::PreparedVersion{previous, std::nullopt};
    return lifecycle::version_ledger::PreparedVersion{
        previous, state::library::PreparedIngestVersion{.id = "version-1",
                                                 .center_id = center.id,
                                                 .artifact_hash = std::string(artifact_hash),
                                                 .git_revision = "abc123",
                                                 .reason = std::string(reason),
                                                 .created_at = 1700000000}};
  }
  // A move is logged as "from -> to", with "-" for no revision. A refused move leaves no entry.
  std::expected<void, state::StateError> finalize_version_ref(const std::filesystem::path&, std::string_view,
                                                       const std::optional<std::string>& expected,
                                                       const std::optional<std::string>& revision) override {
    if (refuse_moves) return std::unexpected(std::string("version_ref_changed"));
    moves.push_back("finalize " + expected.value_or("-") + " -> " + revision.value_or("-"));
    return {};
  }
  // Takes the same two revisions as finalize but logs them the other way round, since the ref goes
  // from `revision` back to `expected`. refuse_moves has no effect here.
  std::expected<void, state::StateError> rollback_version_ref(const std::filesystem::path&, std::string_view,
                                                       const std::optional<std::string>& expected,
                                                       const std::optional<std::string>& revision) override {
    moves.push_back("rollback " + revision.value_or("-") + " -> " + expected.value_or("-"));
    return {};
  }

  std::function<void()> while_preparing;
  // The ref as it stands before the ingest, which a rollback has to restore.
  std::optional<std::string> previous = std::string("parent-rev");
  int prepared = 0;
  bool refuse_moves = false;
  std::vector<std::string> moves;
};

class LibraryRepositoryTest : public RepositoryTest {
protected:
  // i1 and i2 are present candidates; "gone" has a row and a decision but is absent, for the paths
  // that must refuse it.
  LibraryRepositoryTest() {
    add_source("s1");
    add_item("i1", "s1");
    add_item("i2", "s1");
    add_item("gone", "s1", "pending", false);
  }

  // The name and hash are the same whatever the ids, so two ingests differ only in operation, item
  // and center.
  PreparedIngest ingest_of(std::string_view operation, std::string_view item, std::string_view center_id = "c1",
                           bool with_git = false) {
    PreparedIngest ingest;
    ingest.operation_id = std::string(operation);
    ingest.center = CenterSnapshot{.id = std::string(center_id),
                                   .name = "Writing Helper",
                                   .artifact_hash = "v2-aaa",
                                   .origin_item_id = std::string(item)};
    ingest.origin_item_id = std::string(item);
    ingest.artifact = state::library::StagedArtifact{.operation_id = std::string(operation),
                                              .artifact_hash = "v2-aaa",
                                              .staged_path = root / "content/.staging" / operation,
                                              .final_path = root / "content/sha256/v2-aaa"};
    // This alone turns versioning on. With no git executable the version steps succeed without
    // asking the ledger for anything.
    if (with_git) ingest.git_executable = std::filesystem::path("/usr/bin/git");
    return ingest;
  }

  // Shared by the test and the repository, so the test can steer and read it while the repository
  // uses it. It is declared first because members are initialised in order and the repository
  // needs it.
  std::shared_ptr<RecordingLedger> ledger = std::make_shared<RecordingLedger>();
  LibraryRepositoryStore repository{storage, ledger};
};

// i2 is linked before i1, so the origin reported for c1 cannot be simply the first one inserted.
TEST_F(LibraryRepositoryTest, FindsSkillsByNameKeyAndByOrigin) {
  add_center("c1", "Writer", "v2-aaa");
  add_center("c2", "Orphan", "v2-bbb");
  add_origin("c1", "i2");
  add_origin("c1", "i1");

  // Outer spaces and case are dropped before the look-up, so this matches the stored key "writer".
  auto by_name = repository.find_by_name("  WRITER ");
  ASSERT_TRUE(by_name.has_value()) << by_name.error().message();
  ASSERT_TRUE(by_name->has_value());
  EXPECT_EQ((*by_name)->id, "c1");
  EXPECT_EQ((*by_name)->origin_item_id, "i1") << "the smallest origin item id is reported";

  auto orphan = repository.find_by_name("orphan");
  ASSERT_TRUE(orphan.has_value() && orphan->has_value());
  EXPECT_EQ((*orphan)->origin_item_id, std::nullopt);

  auto by_origin = repository.find_by_origin("i2");
  ASSERT_TRUE(by_origin.has_value() && by_origin->has_value());
  // A look-up by origin reports the item that was asked for, not the smallest one as the look-up
  // by name does.
  EXPECT_EQ((*by_origin)->origin_item_id, "i2");
  EXPECT_EQ(repository.find_by_origin("gone").value(), std::nullopt);
  EXPECT_EQ(repository.find_by_name("nobody").value(), std::nullopt);
  EXPECT_EQ(repository.origin_count("c1").value(), 2u);
}

// The rows were added as i1, i2 and are asked for as i2, gone, i1. An item without an association
// is left out of the answer and takes no empty place.
TEST_F(LibraryRepositoryTest, SourceAssociationsFollowTheInputOrder) {
  add_center("c1", "Writer", "v2-aaa");
  add_center("c2", "Reader", "v2-bbb");
  add_origin("c1", "i1");
  add_origin("c2", "i2");
  auto associations = repository.source_associations({"i2", "gone", "i1"});
  ASSERT_TRUE(associations.has_value());
  ASSERT_EQ(associations->size(), 2u);
  EXPECT_EQ((*associations)[0].center_id, "c2");
  EXPECT_EQ((*associations)[1].item_id, "i1");
  EXPECT_TRUE(repository.source_associations({}).value().empty());
}

// The second call succeeds but adds no origin: it only marks i2 as managed. The skill's
// translation must stay the one copied from i1, or its text would no longer belong to its origin.
TEST_F(LibraryRepositoryTest, AssociatingASecondItemKeepsTheFirstOrigin) {
  add_center("c1", "Writer", "v2-aaa");
  confirm_translation("i1", "first text");
  confirm_translation("i2", "second text");
  ASSERT_TRUE(repository.associate_origin("c1", "i1").has_value());
  auto second = repository.associate_origin("c1", "i2");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->origin_item_id, "i1");
  EXPECT_EQ(repository.origin_count("c1").value(), 1u);
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i2'"), "managed");
  EXPECT_EQ(single("SELECT confirmed_text FROM center_description_translations WHERE center_id = 'c1'"), "first text");
  EXPECT_TRUE(repository.source_associations({"i2"}).value().empty());
}

// One call has a bad center and a good item, the other a good center and an absent item, so each
// check is met on its own.
TEST_F(LibraryRepositoryTest, AssociationFailuresChangeNothing) {
  add_center("c1", "Writer", "v2-aaa");
  auto before = dump_tables(storage);
  auto unknown = repository.associate_origin("nope", "i1");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "library repository failed: Skill was not found: nope");
  auto absent = repository.associate_origin("c1", "gone");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), "library repository failed: candidate was not found: gone");
  EXPECT_EQ(dump_tables(storage), before);
}

// Takes the ingest through its usual order of prepare, version, publish and commit, with no git
// executable. The version steps may still be called and must do nothing.
TEST_F(LibraryRepositoryTest, IngestWithoutGitCommitsOnceAndCopiesTheTranslation) {
  confirm_translation("i1", "Hilft beim Schreiben", "manual");
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "i1")).has_value());
  ASSERT_TRUE(repository.prepare_ingest_version("op-1").has_value());
  ASSERT_TRUE(repository.publish_ingest_version("op-1").has_value());
  EXPECT_EQ(ledger->prepared, 0);
  EXPECT_TRUE(ledger->moves.empty());

  auto first = repository.commit("op-1");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The journal is included, so that a second commit rewriting its own journal row would show.
  auto after_first = dump_tables(storage, true);
  auto second = repository.commit("op-1");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(dump_tables(storage, true), after_first) << "a repeated commit writes nothing";

  EXPECT_EQ(journal_state(storage, "op-1"), "committed");
  EXPECT_EQ(single("SELECT normalized_name FROM centers WHERE id = 'c1'"), "writing helper");
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "0");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "managed");
  EXPECT_EQ(single("SELECT target_language FROM center_description_translations WHERE center_id = 'c1'"), "manual");
  EXPECT_TRUE(repository.pending().value().empty());
  // The call reports success and does nothing, so a late rollback is harmless to the caller and to
  // the skill.
  EXPECT_TRUE(repository.rollback("op-1").has_value());
  EXPECT_EQ(journal_state(storage, "op-1"), "committed") << "a committed ingest is never undone";
}

// The version and the ref it replaces are written to the journal before the ref is moved, so a
// rollback can find both there.
TEST_F(LibraryRepositoryTest, IngestWithGitRecordsAndPublishesTheBaselineVersion) {
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "i1", "c1", true)).has_value());
  ASSERT_TRUE(repository.prepare_ingest_version("op-1").has_value());
  auto payload = single("SELECT payload FROM mutations WHERE id = 'op-1'");
  EXPECT_NE(payload.find("\"previous_version_ref\":\"parent-rev\""), std::string::npos) << payload;
  EXPECT_NE(payload.find("\"reason\":\"baseline\""), std::string::npos) << payload;

  ASSERT_TRUE(repository.publish_ingest_version("op-1").has_value());
  // The move goes from the ref found while preparing to the new revision, both taken from the
  // journaled record.
  EXPECT_EQ(ledger->moves, std::vector<std::string>{"finalize parent-rev -> abc123"});
  ASSERT_TRUE(repository.commit("op-1").has_value());
  // The version row appears only with the commit and holds the values the ledger gave while
  // preparing.
  EXPECT_EQ(single("SELECT git_revision || ' ' || reason || ' ' || created_at FROM content_versions WHERE center_id = 'c1'"),
            "abc123 baseline 1700000000");
}

// The rollback comes after the ref was published, the point at which there is something outside
// the database to put back.
TEST_F(LibraryRepositoryTest, RollbackPutsTheVersionRefBackAndEndsThePreparedRow) {
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "i1", "c1", true)).has_value());
  ASSERT_TRUE(repository.prepare_ingest_version("op-1").has_value());
  ASSERT_TRUE(repository.publish_ingest_version("op-1").has_value());
  ASSERT_TRUE(repository.rollback("op-1").has_value());
  // The move is the exact reverse of the published "parent-rev -> abc123".
  EXPECT_EQ(ledger->moves.back(), "rollback abc123 -> parent-rev");
  EXPECT_EQ(journal_state(storage, "op-1"), "rolled_back");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");

  // A rolled back operation is final; its id cannot be taken up again at a later step.
  auto again = repository.prepare_ingest_version("op-1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "library repository failed: operation op-1 is rolled_back");
  // Rolling back an id without a journal row succeeds, as there is nothing to undo.
  EXPECT_TRUE(repository.rollback("never-prepared").has_value());
}

// The state is checked again when the version is recorded, not only when the step starts.
// Otherwise a row rolled back in between would be given a version it no longer stands for.
TEST_F(LibraryRepositoryTest, AVersionBuiltWhileTheRowLeftPreparedIsNotRecorded) {
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "i1", "c1", true)).has_value());
  const std::string before = single("SELECT payload FROM mutations WHERE id = 'op-1'");
  // Called from inside the ledger's prepare_version, when the repository has already found the row
  // prepared.
  ledger->while_preparing = [this] { ASSERT_TRUE(repository.rollback("op-1").has_value()); };
  auto prepared = repository.prepare_ingest_version("op-1");
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().message(), "library repository failed: ingest mutation is no longer prepared");
  EXPECT_EQ(single("SELECT payload FROM mutations WHERE id = 'op-1'"), before);
}

// The center and one version exist before the ingest, so there is no baseline to record and the
// ledger is not asked.
TEST_F(LibraryRepositoryTest, ASkillWithAVersionGetsNoNewOne) {
  add_center("c1", "Writing Helper", "v2-aaa");
  execute(storage, "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, created_at) "
                   "VALUES ('old', 'c1', 'v2-aaa', 'r0', 'baseline', 1)");
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "i1", "c1", true)).has_value());
  ASSERT_TRUE(repository.prepare_ingest_version("op-1").has_value());
  EXPECT_EQ(ledger->prepared, 0);
  auto pending = repository.pending();
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  // With no version step taken, the journaled record has neither a version nor a previous ref, and
  // the commit below adds no version row.
  EXPECT_EQ((*pending)[0].version, std::nullopt);
  EXPECT_EQ((*pending)[0].previous_version_ref, std::nullopt);
  ASSERT_TRUE(repository.commit("op-1").has_value());
  EXPECT_EQ(single("SELECT name FROM centers WHERE id = 'c1'"), "Writing Helper");
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "1");
}

// The ledger's own text must reach the caller behind the repository's prefix, so the reason for
// the failure is not lost.
TEST_F(LibraryRepositoryTest, FailedVersionStepsAreReportedWithTheirMessage) {
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "i1", "c1", true)).has_value());
  ASSERT_TRUE(repository.prepare_ingest_version("op-1").has_value());
  ledger->refuse_moves = true;
  auto published = repository.publish_ingest_version("op-1");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().message(), "library repository failed: version_ref_changed");
  EXPECT_FALSE(repository.publish_ingest_version("unknown").has_value());
}

// prepare accepts the absent item; the candidate is looked up at commit. The failed commit must
// leave no center behind and the journal row as it was, so the dump includes the journal.
TEST_F(LibraryRepositoryTest, CommitOfAnAbsentCandidateLeavesNothingBehind) {
  ASSERT_TRUE(repository.prepare(ingest_of("op-1", "gone")).has_value());
  auto before = dump_tables(storage, true);
  auto committed = repository.commit("op-1");
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message(), "library repository failed: candidate was not found: gone");
  EXPECT_EQ(dump_tables(storage, true), before);
}

// The ids are written as b, a, c and listed as a, b: sorted, and without op-c, whose row is rolled
// back.
TEST_F(LibraryRepositoryTest, JournalRowsAreUniqueAndPendingIsInIdOrder) {
  ASSERT_TRUE(repository.prepare(ingest_of("op-b", "i1", "c1")).has_value());
  ASSERT_TRUE(repository.prepare(ingest_of("op-a", "i2", "c2")).has_value());
  ASSERT_TRUE(repository.prepare(ingest_of("op-c", "i2", "c3")).has_value());
  ASSERT_TRUE(repository.rollback("op-c").has_value());
  // The same record again is refused too; the operation id may be used once.
  EXPECT_FALSE(repository.prepare(ingest_of("op-a", "i2", "c2")).has_value());
  auto pending = repository.pending();
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].operation_id, "op-a");
  EXPECT_EQ((*pending)[1], ingest_of("op-b", "i1", "c1")) << "the record reads back as it was written";

  // Inserted by SQL because the repository would not write such a payload. One bad row fails the
  // whole listing, so it is reported and not silently left out.
  execute(storage, "INSERT INTO mutations (id, kind, state, payload) VALUES ('op-x', 'ingest', 'prepared', "
                   "'{\"operation_id\":\"op-x\",\"operation_id\":\"op-y\"}')");
  EXPECT_FALSE(repository.pending().has_value()) << "a repeated key fails the listing";
}

}  // namespace
}  // namespace orvane::persistence::testing
