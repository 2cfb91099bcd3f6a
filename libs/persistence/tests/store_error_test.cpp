#include <gtest/gtest.h>

#include <cerrno>

#include "orvane/persistence/persistence_error.hpp"
#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence {
namespace {

struct TextCase {
  std::string text;
  std::string code;
};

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
    EXPECT_EQ(error.message(), text);
  }
}

TEST(StoreErrorTest, AFailureWithACodeOfItsOwnKeepsItWithItsText) {
  const StoreError database =
      StoreError::from(PersistenceError::database(sqlite::SqliteFailure(1, "no such table: items")));
  EXPECT_EQ(database.code(), "state_failed");
  EXPECT_EQ(database.message(), "state database failed: no such table: items");

  const StoreError schema = StoreError::from(PersistenceError::unsupported_schema(99));
  EXPECT_EQ(schema.code(), "unsupported_state");
  EXPECT_EQ(schema.message(), "unsupported state schema version 99");

  const StoreError read_only = StoreError::from(PersistenceError::read_only("/data", EROFS));
  EXPECT_EQ(read_only.code(), "data_directory_read_only");
  EXPECT_EQ(read_only.message(), PersistenceError::read_only("/data", EROFS).message());

  const StoreError entry = StoreError::from(base::Error("io_error", "No such file or directory (os error 2)"));
  EXPECT_EQ(entry.code(), "io_error");
  EXPECT_EQ(entry.message(), "No such file or directory (os error 2)");
}

TEST(StoreErrorTest, BusyAndUnfinishedMutationsAreTheBareCodesEveryStepAnswers) {
  EXPECT_EQ(StoreError::from(PersistenceError::busy()), StoreError("busy"));
  EXPECT_EQ(StoreError::from(PersistenceError::database(sqlite::SqliteFailure(5, "database is locked"))),
            StoreError("busy"));
  EXPECT_EQ(StoreError::from(PersistenceError::incomplete_mutations(2)), StoreError("state_incomplete"));
}

}  // namespace
}  // namespace orvane::persistence
