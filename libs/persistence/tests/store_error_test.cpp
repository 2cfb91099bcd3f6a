/*
 * Pins how failures of several kinds become a StoreError, which carries a code, a text, the name
 * of an underlying cause and the errno of a failed call. A text on its own has its code worked out
 * from it, while a failure that already has a code keeps it. `from` and `as_displayed` take state
 * failures and differ in the text they give busy and unfinished mutations; `of` takes the wider
 * range of errors. The last test sends failures through ORVANE_TRY and compares the outcome with
 * that of `of`, so both routes have to stay in step.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/store_error.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence {
namespace {

// One row of the table below: a text as a step would write it, and the code a StoreError made from
// that text alone must report.
struct TextCase {
  std::string text;
  std::string code;
};

// The code is the part before the first colon, or the whole text if there is none, when that part
// looks like a code. "source_sync_conflict:changed" gives "source_sync_conflict" without needing a
// space after the colon. Spaces, a slash, a capital or an empty text make it fall back to
// "state_failed".
TEST(StoreErrorTest, ATextNamesItsCodeAsTheStoresHaveAlwaysWrittenIt) {
  const std::vector<TextCase> cases = {
      {"busy", "busy"},
      {"skill_not_found", "skill_not_found"},
      {"application_recovery_required", "application_recovery_required"},
      {"link_unsupported: Operation not permitted (os error 1)", "link_unsupported"},
      {"source_sync_conflict:changed", "source_sync_conflict"},
      {"state database failed: no such table: items", "state_failed"},
      {"No such file or directory (os error 2)", "state_failed"},
      {"/home/user/skills: gone", "state_failed"},
      {"Busy", "state_failed"},
      {"", "state_failed"},
  };
  for (const auto& [text, code] : cases) {
    StoreError error(text);
    EXPECT_EQ(error.code(), code) << text;
    // The message stays whole, so a code at its front is read but not cut off.
    EXPECT_EQ(error.message(), text);
  }
}

TEST(StoreErrorTest, AFailureWithACodeOfItsOwnKeepsItWithItsText) {
  // `from` adds the "state database failed: " prefix to SQLite's text; `of` on a bare
  // SqliteFailure, tested further down, does not.
  const StoreError database =
      StoreError::from(state::StateError::database(sqlite::SqliteFailure(1, "no such table: items")));
  EXPECT_EQ(database.code(), "state_failed");
  EXPECT_EQ(database.message(), "state database failed: no such table: items");

  const StoreError schema = StoreError::from(state::StateError::unsupported_schema(99));
  EXPECT_EQ(schema.code(), "unsupported_state");
  EXPECT_EQ(schema.message(), "unsupported state schema version 99");

  const StoreError read_only = StoreError::from(state::StateError::read_only("/data", EROFS));
  EXPECT_EQ(read_only.code(), "data_directory_read_only");
  // Comparing with a second error built from the same arguments leaves the wording itself unpinned
  // here.
  EXPECT_EQ(read_only.message(), state::StateError::read_only("/data", EROFS).message());

  // From the text alone this would be "state_failed", as in the table above, so "io_error" shows
  // that the given code wins.
  const StoreError entry = StoreError::from(base::Error("io_error", "No such file or directory (os error 2)"));
  EXPECT_EQ(entry.code(), "io_error");
  EXPECT_EQ(entry.message(), "No such file or directory (os error 2)");
}

TEST(StoreErrorTest, BusyAndUnfinishedMutationsAreTheBareCodesEveryStepAnswers) {
  EXPECT_EQ(StoreError::from(state::StateError::busy()), StoreError("busy"));
  // Result code 5 decides here, since "database is locked" has spaces and would not name a code by
  // its text. Result code 1 above stays "state_failed".
  EXPECT_EQ(StoreError::from(state::StateError::database(sqlite::SqliteFailure(5, "database is locked"))),
            StoreError("busy"));
  // The count of 2 is lost in this form; `as_displayed` below keeps it in the text.
  EXPECT_EQ(StoreError::from(state::StateError::incomplete_mutations(2)), StoreError("state_incomplete"));
}

// Steps that have always answered busy and unfinished mutations with their display text keep
// it, under the code of the case.
TEST(StoreErrorTest, ADisplayedFailureKeepsItsTextUnderItsOwnCode) {
  EXPECT_EQ(StoreError::as_displayed(state::StateError::busy()),
            StoreError("busy", "another process is changing managed state"));
  EXPECT_EQ(StoreError::as_displayed(state::StateError::incomplete_mutations(2)),
            StoreError("state_incomplete", "managed storage has 2 incomplete mutation(s)"));
  const StoreError read_only = StoreError::as_displayed(state::StateError::read_only("/data", EROFS));
  EXPECT_EQ(read_only.code(), "data_directory_read_only");
  EXPECT_EQ(read_only.message(), state::StateError::read_only("/data", EROFS).message());
}

// A recovery that left rows unsettled names each in its text and keeps them, so that a caller
// handed only the error can still tell which rows are left.
TEST(StoreErrorTest, AnUnsettledRecoveryKeepsItsRows) {
  // The second row has an empty first and third field, to show that blanks are neither skipped nor
  // replaced in the text.
  const std::vector<state::StateError::UnsettledRow> rows = {
      {"import", "import_account_snapshot", "committed", "cannot restore /h/alpha"},
      {"", "working_folders", "", "No such file or directory (os error 2)"},
  };
  const state::StateError error = state::StateError::recovery(rows);
  EXPECT_EQ(error.kind(), state::StateError::Kind::Recovery);
  EXPECT_EQ(error.code(), "state_failed");
  // Each row is written as its second field, first field, third field in parentheses, then the
  // reason, with "; " between rows. The empty fields of the second row leave two spaces and "()".
  EXPECT_EQ(error.message(),
            "managed storage recovery failed: import_account_snapshot import (committed): cannot restore /h/alpha; "
            "working_folders  (): No such file or directory (os error 2)");
  EXPECT_EQ(error.unsettled_rows(), rows);
  EXPECT_TRUE(state::StateError::busy().unsettled_rows().empty());
}

// A reader's failure keeps the errno of the call that failed; a plain coded error has none.
TEST(StoreErrorTest, ASystemFailureKeepsItsErrnoBesideItsCodeAndText) {
  // EIO counts as a failure in the system, while ENOENT a few lines down does not, so a non-zero
  // errno is not enough for `failed_in_system`.
  const StoreError failed(base::Error("io_error", "Input/output error (os error 5)"), EIO);
  EXPECT_EQ(failed.system_error(), EIO);
  EXPECT_TRUE(failed.failed_in_system());
  EXPECT_EQ(static_cast<base::Error>(failed), base::Error("io_error", "Input/output error (os error 5)"));
  // The right side is given no errno and still compares equal. Equality therefore says nothing
  // about the errno, which is why `system_error` is checked by itself.
  EXPECT_EQ(failed, StoreError("io_error", "Input/output error (os error 5)"));
  EXPECT_FALSE(StoreError(base::Error("io_error", "gone"), ENOENT).failed_in_system());
  EXPECT_EQ(StoreError("busy").system_error(), 0);
}

// Whatever a step passes on keeps its code where it has one; a text alone names its own.
TEST(StoreErrorTest, AnyFailureAStepPassesOnKeepsTheCodeItHas) {
  const StoreError read(base::Error("io_error", "Input/output error (os error 5)"), EIO);
  // Passing on an error that is already a StoreError must not drop its errno.
  EXPECT_EQ(StoreError::of(read).system_error(), EIO);
  EXPECT_EQ(StoreError::of(base::Error("agent_root_is_link", "Agent root is a symbolic link or junction")),
            StoreError("agent_root_is_link", "Agent root is a symbolic link or junction"));
  const StoreError library = StoreError::of(content_contracts::LibraryError::repository("database lock is poisoned"));
  EXPECT_EQ(library.code(), "repository");
  EXPECT_EQ(library.message(), "library repository failed: database lock is poisoned");
  EXPECT_EQ(StoreError::of(state::StateError::busy()), StoreError("busy"));
  const StoreError database = StoreError::of(sqlite::SqliteFailure(1, "no such table: items"));
  EXPECT_EQ(database.code(), "state_failed");
  EXPECT_EQ(database.message(), "no such table: items");
  EXPECT_EQ(database.cause(), "sqlite_1") << "SQLite's result code stays named";

  // The code a conversion replaced stays named, whichever way the failure is passed on.
  const StoreError caused = StoreError::of(base::caused_by(
      content_contracts::LibraryError::repository("gone"), std::make_error_code(std::errc::io_error)));
  EXPECT_EQ(caused.code(), "repository");
  EXPECT_EQ(caused.cause(), "eio");
  // When the cause is a coded error, its own code becomes the name: "io_error", not "eio".
  const base::Error plain = base::caused_by(state::StateError::unreadable("gone"), base::Error("io_error", "gone"));
  // The expected error has no cause and still compares equal, so the cause needs the separate
  // check that follows.
  EXPECT_EQ(plain, base::Error("state_failed", "state database is not readable: gone"));
  EXPECT_EQ(plain.cause(), "io_error");
}

// Wraps the failure in an expected of its own error type and lets the macro return early, so the
// change from E to StoreError happens inside ORVANE_TRY_VOID. The failure is taken by value, which
// lets a caller use the same one again after it is moved from here.
template <class E>
std::expected<void, StoreError> passed_on(E failure) {
  // The extra parentheses keep the comma in `std::expected<void, E>` from splitting the macro's
  // argument in two.
  ORVANE_TRY_VOID((std::expected<void, E>(std::unexpected(std::move(failure)))));
  return {};
}

// Holds the parts of an error for comparison with the cause included, which comparing the errors
// themselves could miss.
struct Kept {
  std::string code;
  std::string message;
  std::string cause;

  friend bool operator==(const Kept&, const Kept&) = default;
};

// Copies the parts into strings of their own, because the errors passed in are often temporaries
// that end with the statement.
Kept kept(const StoreError& error) {
  return {std::string(error.code()), error.message(), std::string(error.cause())};
}

// A step that passes another library's failure or SQLite's on by ORVANE_TRY answers what
// `StoreError::of` makes of it: its code, its text and the code it began with.
TEST(StoreErrorTest, AFailurePassedOnByTryIsTheOneOfMakes) {
  const base::Error coded = base::caused_by(base::Error("invalid_content", "bad"), std::make_error_code(std::errc::io_error));
  const auto library =
      base::caused_by(content_contracts::LibraryError::repository("gone"), std::make_error_code(std::errc::io_error));
  const sqlite::SqliteFailure unique(2067, "UNIQUE constraint failed: items.id");
  const sqlite::SqliteFailure busy(5, "busy");
  // Each pair holds what the macro made and what `of` makes of the same failure.
  const std::vector<std::pair<Kept, Kept>> cases = {
      {kept(passed_on(coded).error()), kept(StoreError::of(coded))},
      {kept(passed_on(library).error()), kept(StoreError::of(library))},
      {kept(passed_on(unique).error()), kept(StoreError::of(unique))},
      {kept(passed_on(busy).error()), kept(StoreError::of(busy))},
  };
  for (const auto& [made, expected] : cases) EXPECT_EQ(made, expected) << expected.message;
  // The pairs above would also agree if both routes went wrong in the same way, so these lines pin
  // the actual values. The cause keeps SQLite's full number, as in "sqlite_2067".
  EXPECT_EQ(kept(passed_on(library).error()), (Kept{"repository", "library repository failed: gone", "eio"}));
  EXPECT_EQ(kept(passed_on(unique).error()), (Kept{"state_failed", "UNIQUE constraint failed: items.id", "sqlite_2067"}));
  EXPECT_EQ(kept(passed_on(busy).error()).code, "busy") << "a text that is a code names it";
}

}  // namespace
}  // namespace orvane::persistence
