/*
 * Checks that a storage failure keeps its meaning while it is converted between the error types of
 * the state, lifecycle, agents and snapshot wings. The tests build failures with the named
 * factories, push them through plain assignments or the conversion functions, and compare code,
 * text and cause at the far end. Cause needs its own comparison, because equality of errors
 * ignores it. The last test gets its failures from a real folder search instead, run over a file
 * system that fails one chosen call.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "snapshot/apply_errors.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"
#include "state/records/source_check_commit_error.hpp"

namespace orvane::persistence {
namespace {

// A failure that climbs from the state wing through every wing above it and back is the one it
// was: its case, code, text, place and unsettled rows.
TEST(WingErrorsTest, AFailureCrossesEveryWingWhole) {
  // One failure per shape: with a location, with a system error number, with neither, with
  // unsettled rows, and one whose code is the leading part of its text.
  const std::vector<state::StateError> failures = {
      state::StateError::damaged("/d/state.sqlite3", "malformed"),
      state::StateError::read_only("/d", EROFS),
      state::StateError::busy(),
      state::StateError::recovery({{"op", "import_account_snapshot", "committed", "cannot restore /h/alpha"}}),
      state::StateError("link_unsupported: Operation not permitted (os error 1)"),
  };
  for (const auto& failure : failures) {
    // Copy-initialisation is deliberate in this chain: each step must compile without a cast, so
    // making one of these conversions explicit breaks the test.
    const lifecycle::LifecycleError lifecycle = failure;
    const agents::AgentsError agents = lifecycle;
    const snapshot::SnapshotError snapshot = agents;
    const state::StateError back = snapshot;
    EXPECT_EQ(back, failure) << failure;
    EXPECT_EQ(back.kind(), failure.kind()) << failure;
    // These three are read from the snapshot form, before the way back, so a field lost in the
    // outermost wing shows up here even if the returned error compares equal.
    EXPECT_EQ(snapshot.code(), failure.code()) << failure;
    EXPECT_EQ(snapshot.location(), failure.location()) << failure;
    EXPECT_EQ(snapshot.unsettled_rows(), failure.unsettled_rows()) << failure;
  }
}

// The code a conversion replaced (`base::caused_by`) stays named through every wing, through a
// step's pass-on and from a coded `base::Error`; equality and texts do not see it.
TEST(WingErrorsTest, TheCauseAConversionNamedCrossesEveryWing) {
  // The first argument is the failure that is kept; the second only lends its code, which becomes
  // the cause.
  const state::StateError made =
      base::caused_by(state::StateError::unreadable("Input/output error"), base::Error("io_error", "Input/output error"));
  EXPECT_EQ(made.cause(), "io_error");
  const lifecycle::LifecycleError lifecycle = made;
  const agents::AgentsError agents = lifecycle;
  const snapshot::SnapshotError snapshot = agents;
  EXPECT_EQ(snapshot.cause(), "io_error");
  // `from` and `as_displayed` are separate routes into a `StoreError`, so each is checked for
  // carrying the cause.
  EXPECT_EQ(StoreError::from(snapshot).cause(), "io_error");
  EXPECT_EQ(StoreError::as_displayed(snapshot).cause(), "io_error");
  // The right side has no cause and still compares equal, so a lost cause would go unnoticed by
  // the equality checks in this file.
  EXPECT_EQ(made, state::StateError::unreadable("Input/output error"));

  // The spelling of the cause depends on what supplied it: a `base::Error` gives its own code,
  // "io_error" above, while a system error code gives "eio".
  const base::Error coded = base::caused_by(base::Error("invalid_content", "bad"), std::make_error_code(std::errc::io_error));
  EXPECT_EQ(agents::AgentsError(coded).cause(), "eio");
  EXPECT_EQ(StoreError::from(coded).cause(), "eio");
}

// Holds what is compared of a converted error as owned strings. Comparing the errors themselves
// would let a wrong cause pass.
struct Seen {
  std::string code;
  std::string text;
  std::string cause;

  friend bool operator==(const Seen&, const Seen&) = default;
};

// The text is a separate argument because the callers read it from different accessors: `detail()`
// for the snapshot import's errors, `message()` for the source check's.
template <class E>
Seen seen(const E& error, std::string_view text) {
  return {std::string(error.code()), std::string(text), std::string(error.cause())};
}

// A snapshot import's or a source check's conversion of a storage failure keeps the code and text
// it always answered and names the code it replaced as the cause.
TEST(WingErrorsTest, AConversionNamesTheCodeItReplaced) {
  // The extended result code is kept whole in the cause: SQLITE_CONSTRAINT_UNIQUE is 19 | (8 << 8)
  // = 2067, so "sqlite_2067" is expected, not the primary code 19.
  const sqlite::SqliteFailure unique(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: items.id");
  const std::string unique_cause = "sqlite_" + std::to_string(SQLITE_CONSTRAINT_UNIQUE);
  const state::StateError missing = state::StateError::missing("/d/state.sqlite3");
  const std::string missing_text(missing.message());
  const auto apply_state = snapshot::snapshot_import::storage_error(missing);
  const auto apply_database = snapshot::snapshot_import::database_error(unique);
  const auto check_state = lifecycle::source_check_commit::commit_error(missing);
  const auto check_database = state::source_check_commit_error_from_sqlite(unique);
  // All four answer "state_failed", so only the cause tells a missing database from a broken
  // constraint. The import passes the text on bare, while the source check puts "managed state
  // failed: " in front, followed by "state database failed: " when the failure comes straight from
  // SQLite.
  const std::vector<std::pair<Seen, Seen>> cases = {
      {seen(apply_state, apply_state.detail()), {"state_failed", missing_text, "state_missing"}},
      {seen(apply_database, apply_database.detail()),
       {"state_failed", "UNIQUE constraint failed: items.id", unique_cause}},
      {seen(check_state, check_state.message()), {"state_failed", "managed state failed: " + missing_text, "state_missing"}},
      {seen(check_database, check_database.message()),
       {"state_failed", "managed state failed: state database failed: UNIQUE constraint failed: items.id",
        unique_cause}},
  };
  // `Seen` has no stream operator, so the expected text is added to show which case failed.
  for (const auto& [made, expected] : cases) EXPECT_EQ(made, expected) << expected.text;
}

// Whichever wing holds it, a step that passes the failure on answers it as every step has.
TEST(WingErrorsTest, AStepAnswersAFailureTheSameInEveryWing) {
  const lifecycle::LifecycleError busy = state::StateError::busy();
  EXPECT_EQ(StoreError::of(busy), StoreError("busy"));
  const agents::AgentsError incomplete = state::StateError::incomplete_mutations(2);
  // The expected value is built from the code alone; the count of 2 given to the factory has no
  // place in it.
  EXPECT_EQ(StoreError::of(incomplete), StoreError("state_incomplete"));
  const snapshot::SnapshotError missing = state::StateError::missing("/d/state.sqlite3");
  EXPECT_EQ(StoreError::of(missing), StoreError("state_missing", std::string(missing.message())));
  const agents::AgentsError entry = base::Error("io_error", "Input/output error (os error 5)");
  EXPECT_EQ(static_cast<base::Error>(entry), base::Error("io_error", "Input/output error (os error 5)"));
}

// `failure` is already the result of `coded_failure`, made while the table is built; `code` is the
// code expected of it and `name` only labels the output.
struct CodedCase {
  std::string name;
  state::StateError failure;
  std::string code;
};

// A failure passed on under a step's code keeps the code of what failed where it says more.
TEST(WingErrorsTest, AFailurePassedOnKeepsTheCodeThatSaysMore) {
  // The step's "database_error" wins over an ordinary SQLite failure, an unreadable state and a
  // coded `base::Error`. It gives way to busy (SQLite results 5 and 6 alike), to a code leading
  // the failure's own text and, where no step code is passed, the failure's own code is expected.
  const std::vector<CodedCase> cases = {
      {"busy database", state::coded_failure(state::StateError::busy(), "database_error"), "busy"},
      {"busy SQLite result",
       state::coded_failure(state::StateError::database(sqlite::SqliteFailure(5, "database is locked"))), "busy"},
      {"busy SQLite failure",
       state::coded_failure(sqlite::SqliteFailure(6, "database table is locked"), "database_error"), "busy"},
      {"other SQLite failure", state::coded_failure(sqlite::SqliteFailure(1, "no such table: items"), "database_error"),
       "database_error"},
      {"generic state failure", state::coded_failure(state::StateError::unreadable("bad"), "database_error"),
       "database_error"},
      {"state case of its own", state::coded_failure(state::StateError::missing("/d/state.sqlite3")), "state_missing"},
      {"coded step failure", state::coded_failure(state::StateError("link_unsupported: denied"), "database_error"),
       "link_unsupported"},
      {"library busy", state::coded_failure(content_contracts::LibraryError::busy()), "busy"},
      {"library repository",
       state::coded_failure(content_contracts::LibraryError::repository("database lock is poisoned")), "repository"},
      {"coded base error", state::coded_failure(base::Error("state_failed", "gone"), "database_error"),
       "database_error"},
  };
  for (const auto& [name, failure, code] : cases) {
    EXPECT_EQ(failure.code(), code) << name;
    // The result is a `Step` whatever case went in, even for busy, so code that receives it must
    // tell failures apart by `code()`, not by `kind()`.
    EXPECT_EQ(failure.kind(), StoreError::Kind::Step) << name;
  }
  EXPECT_EQ(state::coded_failure(sqlite::SqliteFailure(1, "no such table: items")).message(), "no such table: items");
  EXPECT_EQ(state::coded_failure(state::StateError::busy()).message(), state::StateError::busy().message());
  EXPECT_EQ(state::coded_failure(content_contracts::LibraryError::repository("database lock is poisoned")).message(),
            "library repository failed: database lock is poisoned");
}

// An import looking for the folders it will create, on a failing disk, answers the system's
// failure under its code wherever the call fails (it was the text alone, "state_failed", past the
// root check).
TEST(WingErrorsTest, AFailingDiskKeepsItsCodeWhileAnImportLooksForFolders) {
  namespace fs = std::filesystem;
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-wing-errors-");
  const fs::path home = scratch.path() / "home";
  // Only `home` exists on disk, which leaves two levels, ".agent" and "skills", for the search to
  // report.
  fs::create_directories(home);
  const fs::path root = home / ".agent" / "skills";
  base::FaultyFileSystem files;
  std::size_t failed = 0;
  // Fails call 0, then call 1, and so on, one per pass. The loop has no bound of its own and ends
  // with the first pass that finishes before its chosen call is reached.
  for (std::size_t call = 0;; ++call) {
    files.reset();
    files.fail_call(call, EIO);
    // Fresh for each pass, so the final comparison sees only what the undisturbed pass found.
    std::set<fs::path> found;
    auto looked = snapshot::snapshot_import::entries::directories::missing(home, root, found, files);
    // No fault was hit, so the search ran normally and each earlier position has already been
    // failed once. The result must now be a success listing both missing folders, but not `home`.
    if (!files.fault_injected()) {
      ASSERT_TRUE(looked.has_value()) << looked.error();
      EXPECT_EQ(found, (std::set<fs::path>{home / ".agent", root}));
      break;
    }
    // Stops the test here if a fault was swallowed, since the lines below read `error()`, which is
    // only valid when there is no value.
    ASSERT_FALSE(looked.has_value()) << "call " << call;
    ++failed;
    EXPECT_EQ(looked.error().code(), "io_error") << "call " << call << ": " << looked.error();
    EXPECT_EQ(looked.error().message(), "Input/output error (os error 5)") << "call " << call;
  }
  // Guards against a search that bypasses `files`: the loop would then end at call 0 and prove
  // nothing. Three failures mean calls 0, 1 and 2 were each tried.
  EXPECT_GE(failed, 3u);
}

}  // namespace
}  // namespace orvane::persistence
