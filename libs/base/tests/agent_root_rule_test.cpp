/*
 * Exercises check_agent_root on real folders in a temporary directory, then with lookups made to
 * fail. An accepted root answers how much of its path exists; a refused one answers a fault and an
 * error number. That number is zero when the rule itself refuses and the system's errno when a
 * look failed, and the two tests cover one side each.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "orvane/base/agent_root_rule.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

// The reasons themselves, and where the rule passes how far the folders are there; each
// caller's wording of them is held by its own tests.
TEST(AgentRootRule, RefusesEachFaultByItsReason) {
  TemporaryDirectory folder = testing::temporary_directory();
  const fs::path home = folder.path() / "home";
  fs::create_directories(home / ".claude/skills");
  fs::create_directories(folder.path() / "elsewhere/skills");
  // The link leads to a real folder that has a skills folder inside, so a check that followed
  // links would find nothing wrong with it.
  fs::create_directory_symlink(folder.path() / "elsewhere", home / ".codex");
  std::ofstream(home / ".file") << "x";
  // Rows without a fault compare `reach`, which defaults to RootPresent; rows with one ignore it.
  // "home-sibling" shares its leading characters with "home", so comparing paths as plain strings
  // would wrongly place it inside.
  const struct {
    fs::path home;
    fs::path root;
    std::optional<AgentRootFault> fault;
    AgentRootReach reach = AgentRootReach::RootPresent;
  } cases[] = {
      {home, home, std::nullopt},
      {home, home / ".claude/skills", std::nullopt},
      {home, home / "not-yet/skills", std::nullopt, AgentRootReach::FolderMissing},
      {home, home / ".claude/skills/not-yet", std::nullopt, AgentRootReach::FolderMissing},
      {folder.path() / "no-home", folder.path() / "no-home/.claude/skills", std::nullopt, AgentRootReach::HomeMissing},
      {"home", home / "x", AgentRootFault::NotAbsolute},
      {home, folder.path() / "elsewhere/skills", AgentRootFault::OutsideHome},
      {home, folder.path() / "home-sibling", AgentRootFault::OutsideHome},
      // Looked at before the walk: a ".." behind a missing folder or a missing home is refused too.
      {home, home / ".claude/../x", AgentRootFault::UnsafeComponent},
      {home, home / "missing/../../elsewhere", AgentRootFault::UnsafeComponent},
      {folder.path() / "no-home", folder.path() / "no-home/../x", AgentRootFault::UnsafeComponent},
      {home / ".codex", home / ".codex/skills", AgentRootFault::HomeIsLink},
      {home / ".file", home / ".file/skills", AgentRootFault::HomeNotDirectory},
      {home, home / ".codex/skills", AgentRootFault::RootIsLink},
      {home, home / ".file/skills", AgentRootFault::RootNotDirectory},
  };
  for (const auto& c : cases) {
    auto checked = check_agent_root(*real_file_system(), c.home, c.root);
    if (!c.fault) {
      ASSERT_TRUE(checked.has_value()) << c.root;
      EXPECT_EQ(*checked, c.reach) << c.root;
    } else {
      // The assertion guards the error() reads below, and the printed root tells which row failed.
      ASSERT_FALSE(checked.has_value()) << c.root;
      EXPECT_EQ(checked.error().fault, *c.fault) << c.root;
      EXPECT_EQ(checked.error().error, 0) << c.root;
    }
  }
}

TEST(AgentRootRule, AFailedLookKeepsTheSystemsError) {
  TemporaryDirectory folder = testing::temporary_directory();
  const fs::path home = folder.path() / "home";
  fs::create_directories(home / ".claude/skills");
  // One object serves both cases, so it is reset before each fault is set.
  FaultyFileSystem files;
  const struct {
    // Which fstatat call fails, counted from zero: 0 hits the look at the home, 2 the one at the
    // root. A change in the number or order of the rule's fstatat calls shifts these positions.
    std::size_t look;
    AgentRootFault fault;
  } cases[] = {{0, AgentRootFault::HomeUninspectable}, {2, AgentRootFault::RootUninspectable}};
  for (const auto& c : cases) {
    files.reset();
    files.fail_call(c.look, EACCES, FsCall::Fstatat);
    // Both folders exist and the first test accepts this same layout, so the refusal can come only
    // from the injected EACCES.
    auto checked = check_agent_root(files, home, home / ".claude/skills");
    ASSERT_FALSE(checked.has_value()) << c.look;
    EXPECT_EQ(checked.error().fault, c.fault);
    EXPECT_EQ(checked.error().error, EACCES);
  }
}

}  // namespace
}  // namespace orvane::base
