/*
 * Checks how a local path and a home folder turn into a portable locator: home-relative when the
 * path lies in the home, absolute with a platform name when it does not, and an error when the
 * path is relative or has a parent component. The path text is compared after empty and "."
 * components are dropped.
 */
#include <gtest/gtest.h>

#include "orvane/source-contracts/portable_local_path.hpp"

namespace orvane::source_contracts {
namespace {

TEST(PortableLocalLocator, PathsUnderHomeBecomeHomeRelative) {
  struct Case {
    const char* path;
    const char* expected;
  };
  for (const Case& c : {Case{"/home/a", ""}, Case{"/home/a/", ""}, Case{"/home/a/skills", "skills"},
                        Case{"/home/a//work/./skills/", "work/skills"}}) {
    auto locator = portable_local_locator(c.path, "/home/a");
    ASSERT_TRUE(locator.has_value()) << c.path;
    EXPECT_EQ(*locator, PortableLocator(PortableLocator::HomeRelative{c.expected})) << c.path;
  }
  // The trailing slash is on the home this time, and must not stop the home from matching itself.
  EXPECT_EQ(write_portable_locator(*portable_local_locator("/home/a", "/home/a/")),
            R"({"type":"homeRelative","path":""})");
}

TEST(PortableLocalLocator, PathsBesideHomeStayAbsoluteWithThisPlatform) {
  // "/home/ab" starts with the characters of "/home/a" but is a different folder, so the match has
  // to be by whole components. "/home" is the parent of the home, not inside it.
  for (const char* path : {"/home/ab/skills", "/srv/skills", "/home"}) {
    auto locator = portable_local_locator(path, "/home/a");
    ASSERT_TRUE(locator.has_value()) << path;
    EXPECT_EQ(*locator, PortableLocator(PortableLocator::OriginalAbsolute{"linux", path})) << path;
  }
  // A home that is not a plain absolute path holds nothing: every path stays absolute.
  for (const char* home : {"", "home/a", "/home/a/../a"}) {
    auto locator = portable_local_locator("/home/a/skills", home);
    ASSERT_TRUE(locator.has_value()) << home;
    EXPECT_EQ(locator->type(), "originalAbsolute") << home;
  }
}

TEST(PortableLocalLocator, RefusesRelativePathsAndParentComponents) {
  // A ".." is refused even where the result would still be inside the home, as in
  // "/home/a/skills/..".
  for (const char* path : {"/home/a/../b/skills", "skills", "", "/home/a/skills/..", "./x"}) {
    auto locator = portable_local_locator(path, "/home/a");
    ASSERT_FALSE(locator.has_value()) << path;
    EXPECT_EQ(locator.error(), invalid_saved_configuration());
    EXPECT_EQ(locator.error().code(), "invalid_saved_configuration");
    EXPECT_EQ(locator.error().message(), "saved source configuration cannot be represented safely");
    EXPECT_FALSE(locator.error().retryable);
    EXPECT_FALSE(locator.error().field.has_value());
  }
}

// The leading slash is dropped too, so "/./" has no components left and gives the empty text.
TEST(HomeRelativePathText, JoinsComponentsWithSingleSlashes) {
  EXPECT_EQ(home_relative_path_text("//a/./b//c/"), "a/b/c");
  EXPECT_EQ(home_relative_path_text(""), "");
  EXPECT_EQ(home_relative_path_text("/./"), "");
}

}  // namespace
}  // namespace orvane::source_contracts
