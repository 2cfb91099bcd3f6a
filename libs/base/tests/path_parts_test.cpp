/*
 * Checks rules for path texts that are judged by their characters alone: which are plain names or
 * plain relative paths, which stay below a folder, and how a path splits into parts. The functions
 * differ mainly in how they treat empty parts, "." and "..", so similar inputs come back in
 * several tables with different answers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/path_parts.hpp"

namespace orvane::base {
namespace {

using namespace std::string_literals;

TEST(PathParts, PlainNamesAndPlainRelativePaths) {
  // The s suffix on some texts keeps the zero byte inside the string; without it the literal would
  // end there and "a\0b" would read as the valid name "a". A backslash is an ordinary character
  // here, not a separator.
  const struct {
    std::string text;
    bool name;
    bool relative_path;
  } cases[] = {
      {"pdf", true, true},
      {".hidden", true, true},
      {"a..b", true, true},
      {"...", true, true},
      {"a/b", false, true},
      {"a/.hidden/c", false, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"/", false, false},
      {"/a", false, false},
      {"a/", false, false},
      {"a//b", false, false},
      {"a/./b", false, false},
      {"a/../b", false, false},
      {"a\0b"s, false, false},
      {"a/b\0"s, false, false},
      {"a\\b", true, true},
  };
  for (const auto& [text, name, relative_path] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_plain_name(text), name);
    EXPECT_EQ(is_plain_relative_path(text), relative_path);
  }
}

TEST(PathParts, SkippingEmptyPartsAllowsRepeatedAndTrailingSeparatorsOnly) {
  const struct {
    std::string text;
    // Result when an empty part, as in "a//b" or "a/", is a reason to refuse.
    bool refused_empty;
    // Result when empty parts are passed over. A leading slash still fails, and so does a text
    // with no part left, such as "//".
    bool skipped_empty;
  } cases[] = {
      {"a", true, true},
      {"a/b", true, true},
      {"a/", false, true},
      {"a//b", false, true},
      {"a/b//", false, true},
      {"a///b/c/", false, true},
      {"", false, false},
      {"/", false, false},
      {"//", false, false},
      {"/a", false, false},
      {"//a", false, false},
      {".", false, false},
      {"./", false, false},
      {"./a", false, false},
      {"a/.", false, false},
      {"a/./b", false, false},
      {"a//./b", false, false},
      {"..", false, false},
      {"a/..", false, false},
      {"a//../b", false, false},
      {"a\0b"s, false, false},
      {"a//b\0"s, false, false},
  };
  for (const auto& [text, refused_empty, skipped_empty] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_plain_relative_path(text, EmptyParts::Refused), refused_empty);
    EXPECT_EQ(is_plain_relative_path(text, EmptyParts::Skipped), skipped_empty);
  }
}

TEST(PathParts, PartsBelowAFolderSkipEmptyAndLaterDotPartsAndRefuseWhatLeavesIt) {
  const struct {
    std::string_view path;
    // nullopt means refused, while an empty list is a valid answer: the empty path names the
    // folder itself. A "." is dropped after the first part but refused as the first one, so
    // "a/./b/." gives a and b while "./a" fails. Any ".." is refused, even in "a/../b", which
    // would end up inside again.
    std::optional<std::vector<std::string_view>> parts;
  } cases[] = {
      {"", std::vector<std::string_view>{}},
      {"a", std::vector<std::string_view>{"a"}},
      {"a/b", std::vector<std::string_view>{"a", "b"}},
      {"a//b/", std::vector<std::string_view>{"a", "b"}},
      {"a/./b/.", std::vector<std::string_view>{"a", "b"}},
      {".hidden/..a/a..", std::vector<std::string_view>{".hidden", "..a", "a.."}},
      {"a\\b", std::vector<std::string_view>{"a\\b"}},
      {"/", std::nullopt},
      {"/a", std::nullopt},
      {".", std::nullopt},
      {"./a", std::nullopt},
      {".//a", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"a/../b", std::nullopt},
      {"a//..//", std::nullopt},
  };
  for (const auto& [path, parts] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(parts_below(path), parts);
    // The yes-or-no form must agree with the splitting form on every row.
    EXPECT_EQ(stays_below(path), parts.has_value());
  }
}

TEST(PathParts, AnIdentifierNameHoldsOnlyAsciiLettersDigitsUnderscoresAndDashes) {
  for (const std::string_view text : {"a", "Z9", "0f3c-aa_b", "-", "_"}) EXPECT_TRUE(is_identifier_name(text)) << text;
  // The é shows that letters outside ASCII are refused, and "." and "/" can never be part of such
  // a name.
  for (const std::string_view text : {"", ".", "a.b", "a/b", "a b", "\xc3\xa9", "a\\b"})
    EXPECT_FALSE(is_identifier_name(text)) << text;
}

TEST(PathParts, AParentPartIsAWholePartOfTwoDots) {
  for (const std::string_view path : {"..", "../a", "a/..", "/a/../b", "a//../", "/.."})
    EXPECT_TRUE(has_parent_part(path)) << path;
  // Dots inside a longer name do not count, so "a..", "..a" and "..." are ordinary parts.
  for (const std::string_view path : {"", "/", "a..", "..a", "a/...", "a/.b./c", "./a"})
    EXPECT_FALSE(has_parent_part(path)) << path;
}

TEST(PathParts, ComponentsKeepALeadingRootAndDropEmptyAndLaterDotParts) {
  // A leading run of slashes becomes a single "/". A "." survives only as the very first
  // component, so "./a/." gives "." and "a" but "/./a" loses it. A ".." is kept and not resolved
  // against the part before it.
  const struct {
    std::string_view path;
    std::vector<std::string> components;
  } cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"//a//b/", {"/", "a", "b"}},
      {".", {"."}},
      {"./a/.", {".", "a"}},
      {"/./a", {"/", "a"}},
      {"a/../b", {"a", "..", "b"}},
  };
  for (const auto& [path, components] : cases) EXPECT_EQ(lexical_components(path), components) << path;
}

}  // namespace
}  // namespace orvane::base
