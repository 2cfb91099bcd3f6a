/*
 * Checks the helpers that compare agent paths, validate a Skills root and resolve paths whose last
 * parts may not exist yet. The comparisons use made-up paths, while the other tests build real
 * folders, links and a FIFO in a temporary home. Refusals are compared by exact message, so
 * rewording one breaks these tests.
 */
#include "agent_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_home_fixture.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;

TEST(AgentPaths, ComparesWholeComponentsAsWritten) {
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/../b", "/b")) << "'..' is never resolved";
  EXPECT_TRUE(lies_within("/home/u/.codex", "/home/u"));
  EXPECT_TRUE(lies_within("/home/u", "/home/u/"));
  EXPECT_FALSE(lies_within("/home/user", "/home/u"));
  // Both paths must start at the root; a relative one is not within anything absolute.
  EXPECT_FALSE(lies_within("home/u/x", "/home/u"));
}

class AgentRootTest : public AgentHome {};

TEST_F(AgentRootTest, SkillsRootsMustBeRealFoldersInsideTheHome) {
  folder("ok/skills");
  write("file-here", "x");
  folder("elsewhere");
  fs::create_symlink(home() / "elsewhere", home() / "linked");
  ::mkfifo((home() / "fifo").c_str(), 0600);

  // An empty message means the root is accepted. Missing trailing folders are fine, since they can
  // be created later, but each part that exists must be a real folder. The links and files are
  // therefore placed before the end of the path too, as in `linked/skills`.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {home() / "ok/skills", ""},
      {home(), ""},
      {home() / "missing/further/deeper", ""},
      {home() / "ok/missing/more", ""},
      {home() / "linked/skills", "Agent Skills root contains a symbolic link or junction"},
      {home() / "file-here/skills", "Agent Skills root is not a directory"},
      {home() / "fifo", "Agent Skills root is not a directory"},
      {home() / "missing/../../etc", "Agent Skills root contains an unsafe path component"},
      {"/etc", "Agent Skills root is outside the configured home directory"},
      {"relative/skills", "Agent home and Skills root must be absolute paths"},
  };
  for (const auto& [root, message] : cases) {
    auto checked = validate_agent_root(home(), root);
    if (message.empty()) {
      EXPECT_TRUE(checked.has_value()) << root << ": " << (checked ? "" : checked.error().message());
    } else {
      ASSERT_FALSE(checked.has_value()) << root;
      EXPECT_EQ(checked.error(), agent_contracts::AgentProviderError("unsafe_root", message)) << root;
    }
  }

  // The home itself may be missing as well.
  EXPECT_TRUE(validate_agent_root(home() / "not-yet", home() / "not-yet/.codex/skills").has_value());
  // The target is a real folder, yet a home reached through a link is refused.
  const fs::path linked_home = home() / "linked";
  EXPECT_EQ(validate_agent_root(linked_home, linked_home / ".codex").error().message(),
            "Agent home directory is a symbolic link or junction");
  EXPECT_EQ(validate_agent_root(home() / "file-here", home() / "file-here/x").error().message(),
            "Agent home directory is not a directory");
}

TEST_F(AgentRootTest, NormalisesTheExistingPrefix) {
  folder("real/a");
  fs::create_symlink(home() / "real", home() / "link");
  const fs::path canonical_home = fs::canonical(home());
  EXPECT_EQ(normalize_existing_prefix(home() / "link/a"), canonical_home / "real/a");
  // Only `link/a` exists: it is resolved, and `b/c` is appended as written.
  EXPECT_EQ(normalize_existing_prefix(home() / "link/a/b/c"), canonical_home / "real/a/b/c");
  // `..` after a missing folder cannot be resolved on disk, so there is no value, not a guess that
  // it means home.
  EXPECT_EQ(normalize_existing_prefix(home() / "nothing/.."), std::nullopt);
}

}  // namespace
}  // namespace orvane::extension_runtime
