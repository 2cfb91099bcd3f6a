#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"

namespace fs = std::filesystem;
using orvane::base::TemporaryDirectory;

// A folder that cannot be made is a failure value in the product and an exception only in test code,
// whose message keeps the code.
TEST(TemporaryDirectory, AFolderThatCannotBeMadeFailsWithItsCode) {
  const TemporaryDirectory home = orvane::base::testing::temporary_directory("temporary-home-");
  const fs::path missing = home.path() / "missing";

  auto made = TemporaryDirectory::create("x-", missing);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code(), "temporary_directory_failed");

  try {
    (void)orvane::base::testing::temporary_directory("x-", missing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("temporary_directory_failed: ", 0), 0u) << error.what();
  }
  EXPECT_FALSE(fs::exists(missing));
}

// The helper hands the folder over by a move: it is still there in the caller's hands, and once dropped it
// goes with everything in it, read-only folders too.
TEST(TemporaryDirectory, IsMadeUnderItsParentAndRemovedWithItsContent) {
  const TemporaryDirectory home = orvane::base::testing::temporary_directory("temporary-home-");
  fs::path made;
  {
    const TemporaryDirectory folder = orvane::base::testing::temporary_directory("inner-", home.path());
    made = folder.path();
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(made.parent_path(), home.path());
    EXPECT_EQ(made.filename().string().rfind("inner-", 0), 0u);
    fs::create_directories(made / "read-only" / "deep");
    fs::permissions(made / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(made));
}
