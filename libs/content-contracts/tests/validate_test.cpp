/*
 * Checks the rules a bundle must meet, first for single paths through `validate_relative`, then
 * for whole bundles through `validate()`. The bundle tests go through `refusal`, which reduces an
 * outcome to its message, with an empty string for a valid bundle.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"

namespace orvane::content_contracts {
namespace {

using testing::abc_skill;
using testing::bundle;
using testing::file;

// The InvalidContent message of a refusal, or "" when the bundle is valid.
std::string refusal(const ContentBundle& content) {
  // The returned message is the bare reason; the `invalid content bundle: ` prefix appears only in
  // the error's own `message()`, as the path tests show.
  const auto outcome = content.validate();
  if (outcome) return "";
  EXPECT_EQ(outcome.error().kind(), LibraryError::Kind::InvalidContent);
  return outcome.error().get_if<LibraryError::InvalidContent>()->message;
}

TEST(ValidateRelative, AcceptsPathsThatStayInside) {
  // Only a whole component `..` is a way out, so `..a` and `a..` are ordinary names. A `.` in the
  // middle, a doubled slash and a trailing slash pass too.
  for (const char* path : {"a", "a/./b", "a//b", "a/", "scripts/run.sh", "a/.hidden", "..a", "a..", "Straße/ü"}) {
    EXPECT_TRUE(validate_relative(path)) << path;
  }
}

TEST(ValidateRelative, RefusesPathsThatCouldLeave) {
  // The check looks at the components and does not resolve them: `a/../b` would end inside but is
  // refused. A leading `.` is refused, unlike one further on, and so is a backslash anywhere.
  for (const char* path : {"", "/a", "./a", ".", "a/../b", "..", "a/..", "a\\b", "\\", "a/b\\"}) {
    const auto outcome = validate_relative(path);
    ASSERT_FALSE(outcome) << path;
    EXPECT_EQ(outcome.error().message(), "invalid content bundle: unsafe artifact path " + std::string(path));
  }
  EXPECT_FALSE(validate_relative("bad\xff/name"));
}

TEST(Validate, AcceptsAWellFormedBundle) {
  EXPECT_EQ(refusal(bundle({"docs", "docs/deep"}, {file("SKILL.md", "x"), file("docs/deep/a.md", "y")})), "");
}

TEST(Validate, RequiresOriginNameAndFiles) {
  ContentBundle no_origin = abc_skill();
  no_origin.origin.clear();
  ContentBundle blank_name = abc_skill();
  // Trimming alone would leave the soft hyphen, which is not white space. The name still counts as
  // blank.
  blank_name.name = " \t\u00ad ";
  ContentBundle no_files = abc_skill();
  no_files.files.clear();
  for (const ContentBundle& content : {no_origin, blank_name, no_files}) {
    EXPECT_EQ(refusal(content), "origin, name, and files are required");
  }
}

TEST(Validate, ReportsTheFirstBrokenRule) {
  const struct {
    ContentBundle content;
    std::string message;
  } cases[] = {
      {bundle({}, {file("SKILL.md", "a"), file("skill.md", "b")}), "duplicate artifact path skill.md"},
      {bundle({"Docs"}, {file("SKILL.md", "a"), file("docs", "b")}), "duplicate artifact path docs"},
      {bundle({"x", "X"}, {file("SKILL.md", "a")}), "duplicate artifact path X"},
      {bundle({}, {file("SKILL.md", "a"), file("a", "b"), file("A/b.md", "c")}),
       "artifact file is also a parent path: a"},
      {bundle({"A/b"}, {file("SKILL.md", "a"), file("a", "b")}), "artifact file is also a parent path: a"},
      {bundle({}, {file("SKILL.md", "a"), file("\u0130", "b"), file("i\u0307", "c")}),
       "duplicate artifact path i\u0307"},
      {bundle({"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"}, {file("SKILL.md", "a")}),
       "duplicate artifact path \u03bf\u03b4\u03bf\u03c2"},  // a word-final capital sigma folds to final sigma
      {bundle({"\u03a3a", "\u03c3a"}, {file("SKILL.md", "a")}), "duplicate artifact path \u03c3a"},
      {bundle({"../up"}, {file("SKILL.md", "a")}), "unsafe artifact path ../up"},
      {bundle({}, {file("SKILL.md", "a"), file("/etc/passwd", "b")}), "unsafe artifact path /etc/passwd"},
  };
  for (const auto& [content, message] : cases) EXPECT_EQ(refusal(content), message);
}

}  // namespace
}  // namespace orvane::content_contracts
