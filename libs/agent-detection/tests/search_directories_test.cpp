/*
 * Checks how version folder names are turned into sortable keys, which folders are searched and in
 * what order, and how the execution PATH is put together. The folder tests use a temporary home
 * and a map of variables, so the machine's own environment has no influence. Expected lists are
 * compared whole where order matters, because the order is the precedence.
 */
#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "orvane/agent-detection/search_directories.hpp"

namespace orvane::agent_detection {
namespace {

namespace fs = std::filesystem;
using test_support::ToolBench;

// Text that is no number becomes 0 but keeps its position: "1..2" gives {1, 0, 2}, and a piece too
// large for 64 bits gives 0.
TEST(VersionNumbers, ParsesFolderNames) {
  const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
      {"/n/20.11.1", {20, 11, 1}}, {"/n/v20.11.1", {20, 11, 1}}, {"vv9.0.0", {9, 0, 0}},
      {"20.x", {20, 0}},           {"+7.-1", {7, 0}},            {"+", {0}},
      {"", {0}},                   {"99999999999999999999.1", {0, 1}}, {"1..2", {1, 0, 2}},
      {"1.\xff", {0}},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(version_numbers(name), key) << name;
  EXPECT_GT(version_numbers("20.11.1"), version_numbers("9.0.0"));
  // With equal leading numbers the longer key is the greater one.
  EXPECT_GT(version_numbers("20.0.0"), version_numbers("20.0"));
}

TEST(SearchDirectories, KeepsFirstOccurrenceAndDropsRelativeEntries) {
  ToolBench bench;
  // Holds a relative, an empty and a repeated entry; "/usr/local/bin" keeps its PATH position and
  // is not listed again among the fixed folders.
  bench.variables()["PATH"] = "/usr/local/bin:relative/bin:" + bench.bin().string() + "::/usr/local/bin";
  bench.variables()["PNPM_HOME"] = "pnpm-relative";
  const auto dirs = search_directories(bench.home(), bench.environment());
  const std::vector<fs::path> expected = {
      "/usr/local/bin",
      bench.bin(),
      bench.home() / ".local/bin",
      bench.home() / ".bun/bin",
      "/usr/bin",
      bench.home() / ".npm-global/bin",
      bench.home() / ".local/share/pnpm",
      bench.home() / ".openclaw/bin",
  };
  EXPECT_EQ(dirs, expected);
  bench.variables()["PNPM_HOME"] = "/opt/pnpm";
  // PNPM_HOME is appended last, so an absolute value shows up at the back.
  EXPECT_EQ(search_directories(bench.home(), bench.environment()).back(), fs::path("/opt/pnpm"));
}

TEST(SearchDirectories, TakesTheHighestThirtyTwoNodeVersions) {
  ToolBench bench;
  bench.variables()["NVM_DIR"] = "relative-nvm";  // ignored: home/.nvm is used
  const fs::path node = bench.home() / ".nvm/versions/node";
  // Of versions 1 to 40 the highest 32 are kept, which are 40 down to 9.
  for (int major = 1; major <= 40; ++major) fs::create_directories(node / ("v" + std::to_string(major) + ".0.0"));
  // If it counted, v99.0.0 would come out in front of v40.0.0.
  fs::create_directory_symlink(node / "v1.0.0", node / "v99.0.0");  // a link to a folder does not count
  const auto dirs = search_directories(bench.home(), bench.environment());
  std::vector<fs::path> versions;
  for (const auto& dir : dirs) {
    if (dir.native().starts_with(node.native())) versions.push_back(dir);
  }
  ASSERT_EQ(versions.size(), 32u);
  EXPECT_EQ(versions.front(), node / "v40.0.0" / "bin");
  EXPECT_EQ(versions.back(), node / "v9.0.0" / "bin");
}

TEST(ExecutionPath, StartsWithTheToolsFolder) {
  ToolBench bench;
  // "rel" is dropped as relative and "/usr/bin" is already in the folder list, so only "/extra" is
  // added from here.
  bench.variables()["PATH"] = "/usr/bin:rel:/extra";
  const std::vector<fs::path> dirs = {"/usr/bin", "/opt/x"};
  EXPECT_EQ(execution_path("/tools/claude", dirs, bench.environment()), "/tools:/usr/bin:/opt/x:/extra");
  EXPECT_EQ(execution_path("/usr/bin/claude", dirs, bench.environment()), "/usr/bin:/opt/x:/extra");
  // A colon in the tool's folder cannot be written in a PATH, so the result is empty.
  EXPECT_EQ(execution_path("/odd:dir/claude", dirs, bench.environment()), "");
}

}  // namespace
}  // namespace orvane::agent_detection
