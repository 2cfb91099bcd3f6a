/*
 * Checks the journal of changes: which rows count as issues and stop a whole-library change, in
 * which order recovery hands rows to their handlers, and what it then writes and reports. Many
 * tests insert rows directly and register small handlers with fixed answers, so no real change has
 * to run. The last group runs a file publication in a child process that is killed after a chosen
 * step, then opens the storage on the same root and recovers. Handlers belong to an opened
 * storage, so each test registers them after opening and before it calls recover.
 */
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "child/file_publish.hpp"
#include "persistence_fixture.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence {
namespace {

using testing::ChildProcess;
using testing::insert_journal_row;
using testing::journal_state;
using testing::query;

// A handler whose answers the test sets: clean-up check, recovery outcome, scope.
class ScriptedHandler : public state::JournalKindHandler {
public:
  // Unless a test says otherwise, no clean-up remains and the outcome is a success that names no
  // state. A failure is the unexpected side of either value.
  std::expected<bool, StoreError> cleanup = false;
  std::expected<std::optional<state::JournalState>, std::string> outcome = std::optional<state::JournalState>();
  std::vector<std::string> recovered;

  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow& row) override {
    recovered.push_back(row.id);
    return outcome;
  }
  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow&) override { return cleanup; }
};

// A failed lookup marks the test as failed and yields an empty list, so a caller that expects no
// issues cannot pass because of it.
std::vector<state::ManagedStorageIssue> issues_of(const state::ManagedStorage& storage) {
  auto found = storage.issues();
  EXPECT_TRUE(found.has_value());
  return found ? *found : std::vector<state::ManagedStorageIssue>{};
}

class JournalTest : public testing::StorageTest {};

TEST_F(JournalTest, WithoutRowsThereAreNoIssuesAndTheLockIsGranted) {
  auto storage = open_storage();
  EXPECT_TRUE(issues_of(storage).empty());
  EXPECT_TRUE(storage.acquire_mutation().has_value());
}

// Prepared rows are issues, and completed or rolled back ones are not. For committed rows the kind
// decides: a committed ingest is done, while a committed remove_managed or sync_skill still has
// work ahead.
TEST_F(JournalTest, IssueRulesByKindAndState) {
  auto storage = open_storage();
  struct Case {
    std::string kind;
    std::string state;
    bool issue;
  };
  const Case cases[] = {
      {"ingest", "prepared", true},          {"ingest", "committed", false},
      {"remove_managed", "committed", true}, {"remove_skill", "prepared", true},
      {"remove_skill", "completed", false},  {"enable_skill", "completed", false},
      {"sync_skill", "committed", true},     {"configure_subagents", "rolled_back", false},
  };
  int index = 0;
  // The ids run from row-0 to row-7 in the order of the cases. The index starts again at 0 below,
  // so that the expected ids match the inserted ones.
  for (const auto& scenario : cases) insert_journal_row(storage, "row-" + std::to_string(index++), scenario.kind, scenario.state);
  std::vector<state::ManagedStorageIssue> expected;
  index = 0;
  for (const auto& scenario : cases) {
    if (scenario.issue) expected.push_back({"row-" + std::to_string(index), scenario.kind, scenario.state});
    ++index;
  }
  EXPECT_EQ(issues_of(storage), expected);
  // Rows 0, 2, 3 and 6 are issues, which gives the 4 in the message.
  auto refused = storage.acquire_mutation();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "managed storage has 4 incomplete mutation(s)");
  EXPECT_EQ(refused.error().code(), "state_incomplete");
  // The refusal released the lock.
  EXPECT_TRUE(storage.mutation_coordinator().acquire().has_value());
}

TEST_F(JournalTest, CompletedRowsCountWhileTheirCleanUpRemains) {
  auto storage = open_storage();
  auto handler = std::make_shared<ScriptedHandler>();
  // Only a registered handler can say that a completed row still has something to clean up.
  ASSERT_TRUE(storage.journal_handlers().register_handler(state::journal_kind::set_skill_applications, handler));
  insert_journal_row(storage, "batch", "set_skill_applications", "completed");

  // The handler is asked again at each lookup, so the same row changes between issue and no issue
  // as the answer changes, without a write to the journal.
  handler->cleanup = false;
  EXPECT_TRUE(issues_of(storage).empty());
  handler->cleanup = true;
  EXPECT_EQ(issues_of(storage), (std::vector<state::ManagedStorageIssue>{{"batch", "set_skill_applications", "completed"}}));
  // A check that fails counts as clean-up still remaining, so the row is shown and not passed
  // over.
  handler->cleanup = std::unexpected(std::string("check failed"));
  EXPECT_EQ(issues_of(storage).size(), 1u);
  // Completed rows never refuse a whole-library change.
  EXPECT_TRUE(storage.acquire_mutation().has_value());
}

// The kinds form a closed set. A name outside it is refused at registration, and looking it up
// afterwards finds no handler.
TEST_F(JournalTest, UnknownKindsCannotBeRegistered) {
  auto storage = open_storage();
  EXPECT_FALSE(storage.journal_handlers().register_handler("rename_skill", std::make_shared<ScriptedHandler>()));
  EXPECT_EQ(storage.journal_handlers().find("rename_skill"), nullptr);
}

class RecoveryTest : public testing::StorageTest {
protected:
  // One handler per kind, recording the order in which rows reach any of them.
  std::vector<std::string> order;
  // Holds a reference to the fixture's list, so the recorders of several kinds write into one
  // sequence. It only answers with the new state, RolledBack for a prepared row and Completed for
  // one in another state; recovery itself writes that state to the journal.
  class Recorder : public state::JournalKindHandler {
  public:
    explicit Recorder(std::vector<std::string>& order) : order_(order) {}
    std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow& row) override {
      order_.push_back(row.kind + ":" + row.id);
      return row.state == "prepared" ? std::optional(state::JournalState::RolledBack) : std::optional(state::JournalState::Completed);
    }
    // With no clean-up left, the rows this handler completes are no longer issues.
    std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow&) override { return false; }

  private:
    std::vector<std::string>& order_;
  };
};

TEST_F(RecoveryTest, SettlesRowsKindByKindInRecoveryOrder) {
  auto storage = open_storage();
  // Each kind gets its own recorder, and all of them share one list, which makes the order across
  // kinds visible.
  for (auto kind : state::journal_kind::all)
    ASSERT_TRUE(storage.journal_handlers().register_handler(kind, std::make_shared<Recorder>(order)));
  // The rows go in mixed by kind, so that neither insertion order nor id order could give the
  // expected result by chance.
  insert_journal_row(storage, "a", "ingest", "prepared");
  insert_journal_row(storage, "b", "sync_skill", "committed");
  insert_journal_row(storage, "c", "import_account_snapshot", "prepared");
  insert_journal_row(storage, "d", "set_skill_applications", "committed");
  insert_journal_row(storage, "e", "configure_subagents", "prepared");
  insert_journal_row(storage, "f", "import_account_snapshot", "completed");
  insert_journal_row(storage, "g", "remove_managed", "committed");
  insert_journal_row(storage, "h", "ingest", "committed");

  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  // The sequence follows the kinds, not the ids a to h. Row f is visited although it is completed,
  // because clean-up may remain there; row h is not, because a committed ingest needs nothing
  // more.
  EXPECT_EQ(order, (std::vector<std::string>{"import_account_snapshot:c", "import_account_snapshot:f",
                                             "configure_subagents:e", "set_skill_applications:d", "sync_skill:b",
                                             "ingest:a", "remove_managed:g"}));
  EXPECT_EQ(journal_state(storage, "c"), "rolled_back");
  EXPECT_EQ(journal_state(storage, "f"), "completed");
  EXPECT_EQ(journal_state(storage, "a"), "rolled_back");
  EXPECT_EQ(journal_state(storage, "g"), "completed");
  // Row h was skipped and keeps its state, and the empty issue list below shows that this state is
  // final for an ingest.
  EXPECT_EQ(journal_state(storage, "h"), "committed");
  EXPECT_TRUE(issues_of(storage).empty());
  // What each row became; the completed row with no clean-up left was visited but is not listed.
  EXPECT_EQ(report->settled, (std::vector<state::SettledRow>{{"c", "import_account_snapshot", "prepared", state::JournalState::RolledBack},
                                                      {"e", "configure_subagents", "prepared", state::JournalState::RolledBack},
                                                      {"d", "set_skill_applications", "committed", state::JournalState::Completed},
                                                      {"b", "sync_skill", "committed", state::JournalState::Completed},
                                                      {"a", "ingest", "prepared", state::JournalState::RolledBack},
                                                      {"g", "remove_managed", "committed", state::JournalState::Completed}}));
}

TEST_F(RecoveryTest, AFailingRowIsReportedAndTheOthersStillRecover) {
  auto storage = open_storage();
  auto failing = std::make_shared<ScriptedHandler>();
  // The handler answers with an error instead of a state, so recovery has nothing to write for
  // this row.
  failing->outcome = std::unexpected(std::string("cannot restore /h/.codex/skills/alpha"));
  ASSERT_TRUE(storage.journal_handlers().register_handler(state::journal_kind::import_account_snapshot, failing));
  ASSERT_TRUE(storage.journal_handlers().register_handler(state::journal_kind::remove_skill, std::make_shared<Recorder>(order)));
  insert_journal_row(storage, "import", "import_account_snapshot", "committed");
  insert_journal_row(storage, "remove", "remove_skill", "prepared");
  insert_journal_row(storage, "orphan", "enable_skill", "committed");  // no handler registered

  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  // A handler's error and a missing handler end up in the same list. Each entry carries the state
  // the row still has, so the caller sees what remains to be done.
  EXPECT_EQ(report->failures,
            (std::vector<state::RecoveryFailure>{
                {"import", "import_account_snapshot", "committed", "cannot restore /h/.codex/skills/alpha"},
                {"orphan", "enable_skill", "committed", "no recovery handler is registered for journal kind enable_skill"}}));
  EXPECT_EQ(report->settled,
            (std::vector<state::SettledRow>{{"remove", "remove_skill", "prepared", state::JournalState::RolledBack}}));
  EXPECT_EQ(journal_state(storage, "remove"), "rolled_back");
  // The failed row keeps its committed state. Any other state would lose the fact that the change
  // has to be finished and not undone.
  EXPECT_EQ(journal_state(storage, "import"), "committed");
  ASSERT_TRUE(report->error().has_value());
  EXPECT_EQ(report->error()->kind(), state::StateError::Kind::Recovery);
  // The combined message starts with the kind and id of the first failure.
  EXPECT_TRUE(report->error()->message().starts_with("managed storage recovery failed: import_account_snapshot import"));

  // The failing rows stay issues; once mended, the next recovery finishes them.
  EXPECT_EQ(issues_of(storage).size(), 2u);
  // The handler is shared with the storage, so changing its outcome here takes effect without
  // registering it again. The orphan row gets its first handler on the next line.
  failing->outcome = std::optional(state::JournalState::Completed);
  ASSERT_TRUE(storage.journal_handlers().register_handler(state::journal_kind::enable_skill, std::make_shared<Recorder>(order)));
  auto again = storage.recover();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->succeeded());
  EXPECT_EQ(journal_state(storage, "import"), "completed");
  EXPECT_EQ(journal_state(storage, "orphan"), "completed");
}

// The report is read from the journal after each handler: a handler that moves its row itself
// (as the application batches and the ingests do) is reported by the state it wrote, and one that
// leaves its row prepared or committed leaves it unsettled.
TEST_F(RecoveryTest, EachRowIsReportedByTheStateTheJournalHoldsAfterItsHandler) {
  // An empty written_by_handler means that the handler leaves the row alone, and such a row must
  // be reported as unsettled whether it was prepared or committed.
  struct Case {
    const char* id;
    const char* before;
    std::optional<state::JournalState> written_by_handler;
    std::string reported;
  };
  const Case cases[] = {
      {"undone-by-itself", "prepared", state::JournalState::RolledBack, "rolled_back"},
      {"finished-by-itself", "committed", state::JournalState::Completed, "completed"},
      {"left-prepared", "prepared", std::nullopt, "unsettled"},
      {"left-committed", "committed", std::nullopt, "unsettled"},
  };
  auto storage = open_storage();
  // Moves its rows with SQL of its own and then returns no state, so the journal is the one place
  // from which recovery can learn the result.
  class SelfMoving : public state::JournalKindHandler {
  public:
    // The reference is to an array of exactly four cases, so the size here must change together
    // with the table. The table is declared before the storage and so outlives the handler the
    // storage holds.
    explicit SelfMoving(const Case (&cases)[4]) : cases_(cases) {}
    std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                         const state::JournalRow& row) override {
      for (const auto& c : cases_)
        if (row.id == c.id && c.written_by_handler)
          testing::execute(storage, "UPDATE mutations SET state = '" +
                                        std::string(state::to_string(*c.written_by_handler)) + "' WHERE id = '" +
                                        row.id + "'");
      // The answer is the same for moved and untouched rows, which keeps the handler from giving
      // the difference away.
      return std::nullopt;
    }
    std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow&) override {
      return false;
    }

  private:
    const Case (&cases_)[4];
  };
  ASSERT_TRUE(storage.journal_handlers().register_handler(state::journal_kind::set_skill_applications,
                                                          std::make_shared<SelfMoving>(cases)));
  for (const auto& c : cases) insert_journal_row(storage, c.id, "set_skill_applications", c.before);

  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  // The first two rows are reported by the state the handler wrote, the last two as unsettled,
  // though the handler returned the same for all four.
  for (const auto& c : cases) EXPECT_EQ(testing::reported_state(*report, c.id), c.reported) << c.id;
  testing::expect_report_is_journal(storage, *report);
  // The two untouched rows are still prepared and committed, so they stay issues for the next
  // recovery.
  EXPECT_EQ(issues_of(storage).size(), 2u);
}

TEST_F(RecoveryTest, AHandlerThatThrowsIsAFailingRow) {
  auto storage = open_storage();
  // Only recover is overridden; the clean-up check comes from the base class.
  class Throwing : public state::JournalKindHandler {
    std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow&) override {
      // The exception has to be caught around the handler call. If it escaped, recover could
      // return no report at all.
      throw std::runtime_error("bad payload");
    }
  };
  ASSERT_TRUE(storage.journal_handlers().register_handler(state::journal_kind::sync_skill, std::make_shared<Throwing>()));
  insert_journal_row(storage, "s", "sync_skill", "prepared");
  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->failures.size(), 1u);
  // The exception's own text is kept behind a fixed prefix, which tells a throw from an error the
  // handler returned.
  EXPECT_EQ(report->failures.front().message, "recovery handler failed: bad payload");
  EXPECT_TRUE(storage.issues().has_value());
}

TEST_F(RecoveryTest, RecoveryWaitsForTheMutationLock) {
  auto storage = open_storage();
  // The lock stays held until the end of the test, so recover cannot get it and comes back with a
  // Busy error in place of a report.
  auto held = storage.mutation_coordinator().acquire();
  ASSERT_TRUE(held.has_value());
  auto report = storage.recover();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), state::StateError::Kind::Busy);
}

// A link of the earlier layout leads straight into the content store. Every recovery carries it
// over to the skill's working folder, also one with no handler registered, and then seals the store.
TEST_F(RecoveryTest, CarriesALinkOfTheEarlierLayoutOverToTheWorkingFolder) {
  namespace fs = std::filesystem;
  auto storage = open_storage();
  // The hash has the form of a real one: "v2-" and 64 digits, 67 characters in all.
  const std::string hash = "v2-" + std::string(64, 'a');
  const fs::path artifact = storage.artifact_path(hash);
  fs::create_directories(artifact);
  std::ofstream(artifact / "SKILL.md") << "# Review\n";
  const fs::path entry = home.path() / ".claude" / "skills" / "review";
  fs::create_directories(entry.parent_path());
  // The link leads directly to the artifact folder, as the earlier layout had it.
  fs::create_directory_symlink(artifact, entry);
  testing::execute(storage, "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash)"
                            " VALUES ('skill-1', 'skill', 'review', 'review', '" + hash + "')");
  // The recorded target is the same artifact path as the link's text, so disk and database agree
  // before the recovery.
  testing::execute(storage, "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path,"
                            " expected_target_path, expected_artifact_hash) VALUES ('claude-code', 'review', 'skill-1', '" +
                                entry.string() + "', '" + artifact.string() + "', '" + hash + "')");

  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  // The working folder is found from the center's id and the hash, so it belongs to one skill,
  // unlike the artifact path, which depends on the hash alone.
  const fs::path working = storage.working_path("skill-1", hash);
  // The link on disk and the target recorded in the database must move together. If only one did,
  // the entry would no longer match its own record.
  EXPECT_EQ(fs::read_symlink(entry), working);
  EXPECT_TRUE(fs::is_regular_file(working / "SKILL.md"));
  EXPECT_EQ(query(storage, "SELECT expected_target_path FROM managed_entries"),
            (std::vector<std::vector<std::string>>{{working.string()}}));
  EXPECT_TRUE(fs::exists(storage.content_root() / "working" / ".settled"));
}

// A child process runs the journaled file publication and is killed after one of its steps;
// recovery then undoes a prepared change and finishes a committed one.
class CrashRecoveryTest : public testing::StorageTest {};

TEST_F(CrashRecoveryTest, AKilledChangeIsUndoneOrFinishedByRecovery) {
  // killed_after is the number of the step after which the child dies. Steps 1 and 2 leave the row
  // prepared and the change is undone; from step 3 on it is committed and has to be finished. Step
  // 5 leaves it completed, and recovery keeps it so.
  struct Case {
    int killed_after;
    std::string state_after_crash;
    std::string state_after_recovery;
    bool published;
  };
  const Case cases[] = {
      {1, "prepared", "rolled_back", false},  {2, "prepared", "rolled_back", false},
      {3, "committed", "completed", true},    {4, "committed", "completed", true},
      {5, "completed", "completed", true},
  };
  (void)open_storage();
  // All rounds share one root, and the id made from the step number keeps their rows and files
  // apart.
  for (const auto& scenario : cases) {
    const std::string id = "crash-" + std::to_string(scenario.killed_after);
    SCOPED_TRACE(id);
    ChildProcess child({"publish", root.string(), id, std::to_string(scenario.killed_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    // The child must have died by the signal. After an ordinary exit the checks below would say
    // nothing about a crash.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // The storage is opened only after the child has ended, so it sees what the child left behind.
    // It is a new object each round and needs the handler registered again.
    auto storage = open_storage();
    EXPECT_EQ(journal_state(storage, id), scenario.state_after_crash);
    ASSERT_TRUE(storage.journal_handlers().register_handler(testing::file_publish_kind,
                                                            std::make_shared<testing::FilePublishRecovery>()));
    auto report = storage.recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded());
    EXPECT_EQ(journal_state(storage, id), scenario.state_after_recovery);
    // No staging file may remain, whichever way the change went.
    EXPECT_FALSE(std::filesystem::exists(root / (id + ".staging")));
    EXPECT_EQ(std::filesystem::exists(root / (id + ".published")), scenario.published);
    if (scenario.published) {
      EXPECT_EQ(testing::read_file(root / (id + ".published")), "content of " + id);
    }
    // The database must tell the same story as the disk: one row if the file was published, none
    // if the change was undone.
    const auto recorded = query(storage, "SELECT COUNT(*) FROM account_agents WHERE agent_id = '" + id + "'");
    EXPECT_EQ(recorded.front().front(), scenario.published ? "1" : "0");
    EXPECT_TRUE(storage.issues()->empty());
  }
}

TEST_F(CrashRecoveryTest, ARowThatCannotBeFinishedIsReportedAndTheRestRecover) {
  (void)open_storage();
  // Both children die after step 3, so both rows are committed and can only be finished, not
  // undone.
  for (std::string id : {"blocked", "fine"}) {
    ChildProcess child({"publish", root.string(), id, "3"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(WIFSIGNALED(child.wait()));
  }
  // Something the user can mend stands in the way of one publication.
  std::filesystem::create_directories(root / "blocked.published" / "inside");

  auto storage = open_storage();
  ASSERT_TRUE(storage.journal_handlers().register_handler(testing::file_publish_kind,
                                                          std::make_shared<testing::FilePublishRecovery>()));
  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  // The folder at blocked.published stands where the file has to go, so that row fails while the
  // other one completes.
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures.front().operation_id, "blocked");
  // The message must name the path, so that the user can find what is in the way.
  EXPECT_NE(report->failures.front().message.find((root / "blocked.published").string()), std::string::npos);
  EXPECT_EQ(journal_state(storage, "blocked"), "committed");
  EXPECT_EQ(journal_state(storage, "fine"), "completed");
  // The publication runs under the kind remove_skill, one the journal knows, and a committed row
  // of that kind remains an issue.
  EXPECT_EQ(issues_of(storage), (std::vector<state::ManagedStorageIssue>{{"blocked", "remove_skill", "committed"}}));

  // With the folder gone, the same storage and handler finish the row on the second try. The
  // content check shows that the failed attempt did not lose the bytes to be published.
  std::filesystem::remove_all(root / "blocked.published");
  auto again = storage.recover();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->succeeded());
  EXPECT_EQ(journal_state(storage, "blocked"), "completed");
  EXPECT_EQ(testing::read_file(root / "blocked.published"), "content of blocked");
}

}  // namespace
}  // namespace orvane::persistence
