// Recovery of the library's journal kinds after a real crash (a child process killed with
// SIGKILL between two steps), with the handlers registered as the runtime registers them.

#include <gtest/gtest.h>

#include "child/killing_stores.hpp"
#include "git_fixture.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "repositories_fixture.hpp"

namespace orvane::persistence::testing {
namespace {

// The fixture keeps its own storage open on the same root that the killed children work in.
// Everything a child leaves behind is therefore seen through the files and the journal, never
// through shared memory.
class LibraryRecoveryTest : public RepositoryTest {
protected:
  // The handlers must be registered on the storage before a test calls recover(), since that call
  // goes through this same object. The three items let one test crash several ingests side by
  // side.
  LibraryRecoveryTest() {
    storage = open_git_storage(root);
    lifecycle::library::register_library_recovery(storage);
    add_source("s1");
    for (const char* item : {"i1", "i2", "i3"}) add_item(item, "s1");
  }

  // The step has to be reached for the test to mean anything: a child that exits normally, or dies
  // from another signal, fails the status check here. A failing ASSERT leaves only this helper, so
  // the calling test runs on.
  void crash_after(const std::string& step, const std::string& item) {
    ChildProcess child({"library", root.string(), step, item});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step << " status " << status;
  }

  // Counts direct children only, without descending. A missing folder gives 0, so the checks hold
  // whether recovery empties a folder or deletes it.
  std::size_t entries(const std::filesystem::path& folder) {
    if (!std::filesystem::is_directory(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }

  // A failed recover() is recorded as a test failure and replaced by a default report, so that
  // callers can go on reading its fields without unwrapping a result.
  state::RecoveryReport recover() {
    auto report = storage.recover();
    EXPECT_TRUE(report.has_value());
    return report ? *report : state::RecoveryReport{};
  }
};

// The three ingests stop ever later: with only the journal row written, with the artifact in
// place, and with the version ref moved as well. One recovery has to take all of them back,
// whatever each had reached.
TEST_F(LibraryRecoveryTest, IngestsCutShortAreUndoneAtTheNextStart) {
  crash_after("prepare", "i1");
  crash_after("artifact_commit", "i2");
  crash_after("publish", "i3");
  EXPECT_FALSE(version_git(root, "for-each-ref --format='%(refname)' refs/skills").empty()) << "one ref moved";
  // i1 died before its artifact was committed. i2 and i3 both committed theirs, but content
  // folders are named by hash, so equal content shares one folder and the count is 1, not 2.
  EXPECT_EQ(entries(root / "content/sha256"), 1u) << "the two committed artifacts hold the same content";

  const state::RecoveryReport report = recover();
  EXPECT_TRUE(report.succeeded()) << report.error()->message();
  EXPECT_EQ(report.settled.size(), 3u);
  EXPECT_EQ(single("SELECT group_concat(state) FROM mutations"), "rolled_back,rolled_back,rolled_back");
  for (const auto& row : report.settled) EXPECT_EQ(row.outcome, state::JournalState::RolledBack) << row.operation_id;
  expect_report_is_journal(storage, report);
  EXPECT_EQ(version_git(root, "for-each-ref refs/skills"), "");
  EXPECT_EQ(entries(root / "content/sha256"), 0u);
  EXPECT_EQ(entries(root / "content/.staging"), 0u);
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");
  EXPECT_EQ(single("SELECT group_concat(decision) FROM decisions"), "pending,pending,pending");
}

TEST_F(LibraryRecoveryTest, ARefSomeoneElseMovedIsNotTakenBack) {
  crash_after("publish", "i1");
  const std::string ref = version_git(root, "for-each-ref --format='%(refname)' refs/skills");
  ASSERT_FALSE(ref.empty());
  const std::string published = version_git(root, "rev-parse " + ref);
  // Git ends each printed id with a newline, so the first 40 characters are the bare SHA-1. The
  // new commit reuses the published tree, which gives a ref that differs in commit id but not in
  // files.
  const std::string other = version_git(root, "-c user.name=Other -c user.email=other@example.invalid commit-tree -m other " + published.substr(0, 40) + "^{tree}");
  version_git(root, "update-ref " + ref.substr(0, ref.size() - 1) + " " + other.substr(0, 40));

  const state::RecoveryReport report = recover();
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, "ingest");
  EXPECT_EQ(report.failures[0].message, "library repository failed: version_ref_changed");
  EXPECT_EQ(single("SELECT state FROM mutations"), "prepared") << "the row stays for the next start";
  // Both strings still carry git's trailing newline, so they compare without trimming.
  EXPECT_EQ(version_git(root, "rev-parse " + ref), other);
}

// Once a removal is committed its only way is forward: recovery deletes what is left of the skill
// instead of restoring it.
TEST_F(LibraryRecoveryTest, ACommittedRemovalIsFinishedNotUndone) {
  auto center = lifecycle::library::library_service(storage).ingest(crash_bundle("i1"));
  ASSERT_TRUE(center.has_value()) << center.error().message();
  crash_after("commit_removal", "i1");
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'remove_managed'"), "committed");

  // A committed removal whose record names no skill could never be undone either.
  insert_journal_row(storage, "op-0", "remove_managed", "committed",
                     "{\"operation_id\":\"op-0\",\"item_id\":\"i2\",\"decision\":\"pending\",\"center\":null,"
                     "\"artifact\":null,\"skill_intents\":{}}");

  const state::RecoveryReport report = recover();
  EXPECT_TRUE(report.succeeded()) << report.error()->message();
  EXPECT_EQ(single("SELECT group_concat(state) FROM mutations WHERE kind = 'remove_managed'"), "completed,completed");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "0");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i1'"), "pending");
  // The snapshot was taken before the removal, so its hash still names the folder to look for
  // after the row in centers is gone.
  EXPECT_FALSE(std::filesystem::exists(root / "content/sha256" / center->artifact_hash));
  EXPECT_EQ(entries(root / "content/.removals"), 0u);
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'ingest'"), "committed") << "a committed ingest stays";
}

TEST_F(LibraryRecoveryTest, StagingThatNoJournalRowNamesIsSwept) {
  write_file(root / "content/.staging/lost/SKILL.md", "# Lost\n");
  write_file(root / "content/.file-modes/.staging/lost/modes.json", "{}\n");
  write_file(root / "content/.staging/kept/SKILL.md", "# Kept\n");
  // The operation id equals the staging folder's name, and that match is what spares the folder.
  // The folder called lost has no such row.
  insert_journal_row(storage, "kept", "ingest", "committed");

  const state::RecoveryReport report = recover();
  EXPECT_TRUE(report.succeeded()) << report.error()->message();
  EXPECT_FALSE(std::filesystem::exists(root / "content/.staging/lost"));
  EXPECT_FALSE(std::filesystem::exists(root / "content/.file-modes/.staging/lost"));
  EXPECT_TRUE(std::filesystem::exists(root / "content/.staging/kept/SKILL.md"));
}

}  // namespace
}  // namespace orvane::persistence::testing
