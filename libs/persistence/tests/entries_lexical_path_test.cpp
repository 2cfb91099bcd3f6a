// The last lexical component of a path, found without splitting the whole path, is the last of
// its components as the splitting walks them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "state/links/lexical_path.hpp"

namespace orvane::persistence::state {
namespace {

TEST(LexicalPath, TheLastComponentIsTheLastOfAllComponents) {
  const std::string_view paths[] = {
      "", "/", "//", ".", "./", "./.", "..", "/..", "/.", "/./", "a", "a/", "a//", "a/.", "a/./", "./a",
      "/home/u/.claude/skills/pdf", "/home/u/.claude/skills/pdf/", "/home/u/skills/pdf/.", "/home/u/skills/..",
      "relative/dir/name", "x.y", ".hidden", "/a/.hidden/", "/a//b///",
  };
  for (const std::string_view path : paths) {
    SCOPED_TRACE(std::string(path));
    const auto all = lexical_components(path);
    const auto last = last_lexical_component(path);
    ASSERT_EQ(last.has_value(), !all.empty());
    if (last) {
      EXPECT_EQ(std::string(*last), all.back());
    }
  }
}

TEST(LexicalPath, TheNormalTextIsTheTextOfTheLexicallyNormalPath) {
  const std::string_view paths[] = {
      "", "/", "//", "///a", ".", "..", "./a", "a/.", "a/..", "/..", "/a/./b", "/a//b", "/a/b//", "a//", "/a/b/.",
      "/a", "/a/", "a", "a/", "/home/u/.claude/skills/pdf", "/.hidden/x..y/", "/a/.../b",
  };
  // The paths a request names are taken as they are.
  for (const std::string_view path : {"/home/u/.claude/skills/pdf", "/", "a/", "/.hidden/x..y/"})
    EXPECT_TRUE(is_lexically_normal(path)) << path;
  for (const std::string_view path : paths) {
    SCOPED_TRACE(std::string(path));
    const std::filesystem::path whole{std::string(path)};
    EXPECT_EQ(lexically_normal_text(whole), whole.lexically_normal().native());
    if (is_lexically_normal(path)) {
      EXPECT_EQ(whole.lexically_normal().native(), path);
    }
  }
}

}  // namespace
}  // namespace orvane::persistence::state
