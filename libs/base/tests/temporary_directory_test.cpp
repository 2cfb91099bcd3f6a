#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "orvane/base/testing/held_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace fs = std::filesystem;
using orvane::base::TemporaryDirectory;
using orvane::base::testing::FolderHeldElsewhere;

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

// A folder published by a rename is released: the owner going away leaves it where it went.
TEST(TemporaryDirectory, AReleasedFolderStaysWhereItWasRenamed) {
  const TemporaryDirectory home = orvane::base::testing::temporary_directory("temporary-home-");
  const fs::path published = home.path() / "published";
  {
    TemporaryDirectory stage = orvane::base::testing::temporary_directory("stage-", home.path());
    std::ofstream(stage.path() / "content") << "done";
    fs::rename(stage.path(), published);
    stage.release();
    EXPECT_TRUE(stage.path().empty());
  }
  EXPECT_TRUE(fs::exists(published / "content"));
}

// A folder whose process was killed stays where it was made; the sweep of its prefix removes it, and
// an unheld one of the same prefix (an earlier program's), but none a live process holds (this one
// or another), nor an entry of another name, a link or a file.
TEST(TemporaryDirectory, TheSweepRemovesTheFoldersOfKilledProcessesAndKeepsTheHeldOnes) {
  const TemporaryDirectory home = orvane::base::testing::temporary_directory("temporary-home-");
  const fs::path& parent = home.path();

  FolderHeldElsewhere killed_holder("orvane-left-", parent);
  killed_holder.kill();
  const fs::path killed = killed_holder.folder();
  ASSERT_TRUE(fs::exists(killed / "content")) << killed;
  FolderHeldElsewhere living_holder("orvane-left-", parent);
  const fs::path living = living_holder.folder();
  ASSERT_TRUE(fs::exists(living / "content")) << living;
  const TemporaryDirectory own = TemporaryDirectory::create("orvane-left-", parent).value();
  fs::create_directory(parent / "orvane-left-x");
  fs::create_directory(parent / "orvane-left-Ab3dE9");  // as mkdtemp names one, held by nobody
  fs::create_directory(parent / "orvane-left-long-name");
  fs::create_directory(parent / "elsewhere");
  fs::create_directory_symlink(parent / "elsewhere", parent / "orvane-left-LnK001");
  std::ofstream(parent / "orvane-left-File01") << "a file";

  TemporaryDirectory::remove_abandoned("orvane-left-", parent);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(parent / "orvane-left-Ab3dE9"));
  EXPECT_TRUE(fs::exists(living / "content"));
  EXPECT_TRUE(fs::exists(own.path()));
  for (const char* kept : {"orvane-left-x", "orvane-left-long-name", "elsewhere", "orvane-left-File01"})
    EXPECT_TRUE(fs::exists(parent / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(parent / "orvane-left-LnK001"));

  // Once its process is gone, the other one's goes too.
  living_holder.kill();
  TemporaryDirectory::remove_abandoned("orvane-left-", parent);
  EXPECT_FALSE(fs::exists(living));
  EXPECT_TRUE(fs::exists(own.path()));
}
