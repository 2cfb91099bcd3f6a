// A child process runs a journaled entry change, recording it in the mutation journal of a
// real state database, and is killed (SIGKILL) after each of its steps in turn; the parent
// then runs the recovery the row's state calls for and checks that the change was finished
// or undone, with no side names left behind.

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "entries_fixture.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence {
namespace {

namespace em = agents;
using testing::TemporaryHome;

// Goes to the creation's prepare call only. The journal row is stored under its own id_, and the
// replacement test passes "sync-1" instead.
constexpr const char* mutation_id = "0190f1a2-3b4c-7d5e-8f60-718293a4b5c6";

// The change's row in the real mutation journal of a data directory: its state and the step
// record as the payload. Each process opens the state database itself.
class StoredJournalRow {
public:
  // Opens nothing yet. The test builds this object before the fork, so parent and child hold the
  // same id_, while the database is first opened by the child's first save.
  StoredJournalRow(std::filesystem::path root, std::string kind) : root_(std::move(root)), kind_(std::move(kind)) {}

  // Writes the record first and moves the state afterwards. The first call inserts the row as
  // prepared; later calls replace the payload, and the state advances only if it differs from the
  // last one saved. Saving "prepared" twice therefore just refreshes the payload, as the tests do
  // after staging. False means some part failed, and the change then gives up.
  template <class Record>
  bool save(std::string_view state, const Record& record) {
    auto step = em::to_json(record);
    if (!step) return false;
    if (!storage_) {
      auto opened = state::ManagedStorage::open_with_process(root_, nullptr);
      if (!opened) return false;
      storage_ = std::move(*opened);
    }
    auto held = storage_->state_store().persistence_connection();
    if (!held) return false;
    const std::string payload = step->dump();
    // An empty state_ means this object has not inserted its row yet.
    if (!state_) {
      if (!state::journal::insert_prepared(held->connection(), id_, kind_, payload)) return false;
      state_ = state::JournalState::Prepared;
    } else if (!state::journal::update_payload(held->connection(), id_, kind_, payload)) {
      return false;
    }
    const auto wanted = state::parse_journal_state(state);
    if (!wanted) return false;
    if (*wanted != *state_) {
      // The result wraps a bool, so both layers are tested: the call may fail, or it may run and
      // report that the row was not moved.
      auto moved = state::journal::advance(held->connection(), id_, kind_, *state_, *wanted);
      if (!moved || !*moved) return false;
      state_ = *wanted;
    }
    return true;
  }

  // The row as the next start finds it: state and payload, or none.
  std::optional<std::pair<std::string, nlohmann::json>> load() const {
    // Opened afresh because the child filled storage_ in its own copy of the memory. The parent
    // thus sees what reached the database, not what the child still held.
    auto opened = state::ManagedStorage::open_with_process(root_, nullptr);
    EXPECT_TRUE(opened.has_value());
    if (!opened) return std::nullopt;
    auto held = opened->state_store().persistence_connection();
    EXPECT_TRUE(held.has_value());
    if (!held) return std::nullopt;
    auto row = state::journal::find(held->connection(), id_);
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    return std::make_pair((*row)->state, *base::strict_json((*row)->payload));
  }

private:
  std::filesystem::path root_;
  std::string kind_;
  // Fresh for each object, so rounds that share one data directory never read each other's rows.
  std::string id_ = base::uuid_v7();
  std::optional<state::ManagedStorage> storage_;
  std::optional<state::JournalState> state_;
};

// Runs `change` in a child that kills itself at checkpoint number `kill_at`; returns whether
// the child was killed (false when the change ran to its end first).
bool run_killed_child(int kill_at, const std::function<bool(const std::function<void()>&)>& change) {
  // The child inherits a copy of the test's objects, so it can run the closure directly. It leaves
  // through _exit, which skips the exit handlers and static destructors inherited from the test
  // process; status 3 tells the parent that a step returned false.
  pid_t pid = ::fork();
  if (pid == 0) {
    int reached = 0;
    auto checkpoint = [&] {
      // Counts from 0, so kill_at 0 dies at the first checkpoint. SIGKILL cannot be caught and
      // runs no destructors, so nothing gets tidied up on the way out.
      if (reached++ == kill_at) ::kill(::getpid(), SIGKILL);
    };
    ::_exit(change(checkpoint) ? 0 : 3);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  // A child that was not killed must have succeeded; otherwise a failing step would pass for a
  // change that ran to its end.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change itself failed";
  return false;
}

// The members are initialised in the order they are declared, so skills_ has to stay above entry_,
// which is built from it.
class EntryCrash : public TemporaryHome {
protected:
  std::filesystem::path target_ = folder("content/sha256/v2-new");
  std::filesystem::path skills_ = folder(".claude/skills");
  std::filesystem::path entry_ = skills_ / "review";
  std::filesystem::path data_ = at("data");
};

// The closure has seven checkpoints. Kill 0 leaves no row, kills 1 to 4 leave "prepared", kills 5
// and 6 leave "committed", and with 7 the child finishes and the loop ends. A new step with a
// checkpoint is covered without changing a count.
TEST_F(EntryCrash, CreationKilledAtEachStepIsFinishedOrUndone) {
  for (int kill_at = 0;; ++kill_at) {
    std::filesystem::remove_all(entry_);
    StoredJournalRow journal(data_, "set_skill_applications");
    const bool killed = run_killed_child(kill_at, [&](const std::function<void()>& checkpoint) {
      auto creation = em::EntryCreation::prepare(entry_, target_, mutation_id, 0);
      if (!creation) return false;
      checkpoint();
      // Saved before staging, so that after kill 2, when the staged name exists but the second
      // save has not run, the row already holds a record from which rollback can clear it.
      if (!journal.save("prepared", *creation)) return false;
      checkpoint();
      if (!creation->stage()) return false;
      checkpoint();
      if (!journal.save("prepared", *creation)) return false;
      checkpoint();
      if (!creation->publish()) return false;
      checkpoint();
      if (!journal.save("committed", *creation)) return false;
      checkpoint();
      if (!creation->cleanup_staging()) return false;
      checkpoint();
      return journal.save("completed", *creation);
    });

    auto row = journal.load();
    std::string state = row ? row->first : "none";
    for (int pass = 0; pass < 2 && row; ++pass) {  // recovery may run again after a second crash
      // Parsed again from the same stored payload on both passes, so the second recovery meets
      // files the first one has already put right and must still succeed.
      auto creation = em::entry_creation_from_json(row->second);
      ASSERT_TRUE(creation);
      if (state == "prepared") {
        auto undone = creation->rollback();
        ASSERT_TRUE(undone) << "kill " << kill_at << ": " << undone.error().message();
      } else if (state == "committed") {
        ASSERT_TRUE(creation->recover_committed()) << "kill " << kill_at;
        ASSERT_TRUE(creation->cleanup_staging()) << "kill " << kill_at;
      }
    }
    // The row's state decides the outcome, not how far the files got. After kill 4 the entry is
    // already published but the row still says prepared, so it must be gone; after kill 5 it must
    // stay.
    if (state == "committed" || state == "completed") {
      EXPECT_TRUE(*state::redirect_points_to(entry_, target_)) << "kill " << kill_at;
    } else {
      EXPECT_FALSE(present(entry_)) << "kill " << kill_at << " state " << state;
    }
    EXPECT_TRUE(side_names(skills_).empty()) << "kill " << kill_at << " state " << state;
    if (!killed) break;
  }
}

// Here a real folder of the agent's stands in the entry's place, so undoing means bringing it
// back. With eight checkpoints, kills 1 to 4 roll back, kills 5 to 7 are carried forward, and 8
// runs to the end.
TEST_F(EntryCrash, ReplacementKilledAtEachStepIsFinishedOrUndone) {
  for (int kill_at = 0;; ++kill_at) {
    // The round before may have left a link here. Removing it takes the link alone, so target_
    // survives for the next round.
    std::filesystem::remove_all(entry_);
    file(".claude/skills/review/SKILL.md", "the agent's own copy");
    const auto original = *state::links::identity(entry_);

    StoredJournalRow journal(data_, "sync_skill");
    const bool killed = run_killed_child(kill_at, [&](const std::function<void()>& checkpoint) {
      auto replacement = em::Replacement::prepare(entry_, target_, "sync-1", 0);
      if (!replacement) return false;
      checkpoint();
      if (!journal.save("prepared", *replacement)) return false;
      checkpoint();
      if (!replacement->stage()) return false;
      checkpoint();
      if (!journal.save("prepared", *replacement)) return false;
      checkpoint();
      if (!replacement->apply()) return false;
      checkpoint();
      if (!journal.save("committed", *replacement)) return false;
      checkpoint();
      if (!replacement->finish()) return false;
      checkpoint();
      if (!replacement->cleanup_anchor()) return false;
      checkpoint();
      return journal.save("completed", *replacement);
    });

    auto row = journal.load();
    std::string state = row ? row->first : "none";
    for (int pass = 0; pass < 2 && row; ++pass) {
      auto replacement = em::replacement_from_json(row->second);
      ASSERT_TRUE(replacement);
      if (state == "prepared") {
        auto undone = replacement->rollback();
        ASSERT_TRUE(undone) << "kill " << kill_at << ": " << undone.error().message();
      } else if (state == "committed") {
        // The order follows the change itself: settle the committed entry, finish, then drop the
        // anchor. The anchor goes last here as it does in the child.
        ASSERT_TRUE(replacement->recover_committed()) << "kill " << kill_at;
        ASSERT_TRUE(replacement->finish()) << "kill " << kill_at;
        ASSERT_TRUE(replacement->cleanup_anchor()) << "kill " << kill_at;
      }
    }
    if (state == "committed" || state == "completed") {
      EXPECT_TRUE(*state::redirect_points_to(entry_, target_)) << "kill " << kill_at;
    } else {
      // Comparing identities shows that the very same folder came back; a copy with equal files
      // would have another inode.
      EXPECT_EQ(*state::links::identity(entry_), original) << "kill " << kill_at;
      EXPECT_TRUE(present(entry_ / "SKILL.md"));
    }
    EXPECT_TRUE(side_names(skills_).empty()) << "kill " << kill_at << " state " << state;
    if (!killed) break;
  }
}

}  // namespace
}  // namespace orvane::persistence
