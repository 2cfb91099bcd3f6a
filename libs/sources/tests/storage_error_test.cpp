/*
 * Checks where a storage error gets its code: from its text when that is all it is given, or from
 * the base error it is converted from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/sources/storage_error.hpp"

namespace orvane::sources {
namespace {

struct TextCase {
  std::string text;
  std::string code;
};

TEST(StorageErrorTest, ATextNamesItsCode) {
  // The code may be the whole text or the part before the colon. "state database failed" also
  // stands before a colon but is not taken as a code, so state_failed results.
  const std::vector<TextCase> cases = {
      {"busy", "busy"},
      {"operation_state_changed: the state file changed", "operation_state_changed"},
      {"state database failed: no such table: items", "state_failed"},
  };
  for (const auto& [text, code] : cases) {
    const StorageError error(text);
    EXPECT_EQ(error.code(), code) << text;
    // The prefix is not cut off: the message stays the full text.
    EXPECT_EQ(error.message(), text);
  }
}

// A failure with a code of its own keeps it, even where its text would name another.
TEST(StorageErrorTest, AFailureWithACodeOfItsOwnKeepsCodeAndText) {
  const StorageError lock = base::Error("repository", "library repository failed: database lock is poisoned");
  EXPECT_EQ(lock.code(), "repository");
  EXPECT_EQ(lock.message(), "library repository failed: database lock is poisoned");
  const StorageError busy = base::Error("busy", "another process is changing managed state");
  // Equal to an error built directly from the same code and text, so the conversion leaves no
  // trace in the comparison.
  EXPECT_EQ(busy, StorageError("busy", "another process is changing managed state"));
}

}  // namespace
}  // namespace orvane::sources
