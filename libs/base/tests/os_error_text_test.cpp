/*
 * Checks that an error number becomes its description followed by "(os error N)", also for numbers
 * that the system has no text for.
 */
#include "orvane/base/os_error_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace orvane::base {
namespace {

TEST(OsErrorText, WordsTheDescriptionAndTheNumber) {
  struct Case {
    int number;
    std::string expected;
  };
  for (const auto& [number, expected] : {
           Case{ENOENT, "No such file or directory (os error 2)"},
           Case{EROFS, "Read-only file system (os error 30)"},
           Case{9999, "Unknown error 9999 (os error 9999)"},
           Case{-1, "Unknown error -1 (os error -1)"},
       }) {
    EXPECT_EQ(system_error_text(number), expected) << number;
  }
  // Here the caller supplies the description and only the number is added.
  EXPECT_EQ(os_error_text("Permission denied", EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace orvane::base
