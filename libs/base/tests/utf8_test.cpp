#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvane/base/utf8.hpp"

namespace orvane::base {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedSequences) {
  const struct {
    std::string text;
    bool valid;
    const char* why;
  } cases[] = {
      {"", true, "empty"},
      {std::string("a\0b", 3), true, "NUL is an ordinary code point"},
      {"\u00e9\u4e2d\U0001f600", true, "two, three and four bytes"},
      {"\xf4\x8f\xbf\xbf", true, "U+10FFFF"},
      {"\xc3", false, "truncated sequence"},
      {"\x80", false, "lone continuation byte"},
      {"\xc0\xaf", false, "overlong slash"},
      {"\xe0\x80\xaf", false, "overlong in three bytes"},
      {"\xed\xa0\x80", false, "surrogate U+D800"},
      {"\xf4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xff", false, "never a UTF-8 byte"},
      {"ok\xe2\x82", false, "truncated at the end"},
      {"plain ascii, longer than a word", true, "several words of ASCII"},
      {"sixteen bytes ok\xc3\xa9 and more", true, "a sequence after two words"},
      {"eight ok\xff", false, "a bad byte right after a word"},
      {"seven o\xc3", false, "truncated inside a word"},
      {"0123456789abcdef\xed\xa0\x80", false, "surrogate after two words"},
  };
  for (const auto& [text, valid, why] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << why;
}

TEST(Utf8, NextCodePointStepsOverOneSequenceOrStaysPut) {
  const std::string text = "a\u00e9\xff";
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  ASSERT_TRUE(next_code_point(text, at, code_point));
  EXPECT_EQ(code_point, U'a');
  ASSERT_TRUE(next_code_point(text, at, code_point));
  EXPECT_EQ(code_point, 0xe9u);
  EXPECT_EQ(at, 3u);
  EXPECT_FALSE(next_code_point(text, at, code_point));
  EXPECT_EQ(at, 3u);
}

TEST(Utf8, ToValidReplacesEachBadByteWithOneReplacementCharacter) {
  EXPECT_EQ(to_valid_utf8("ab\u00e9"), "ab\u00e9");
  EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\ufffd" "b");
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\ufffd\ufffd\ufffd");
  EXPECT_EQ(to_valid_utf8("x\xe2\x82"), "x\ufffd\ufffd");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceButNotOtherSpaceLikeCharacters) {
  EXPECT_EQ(trim_white_space(" \t\u3000\u00a0Skill\u2003\n\u0085"), "Skill");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  // Zero-width space and the byte-order mark are not White_Space.
  EXPECT_EQ(trim_white_space("\u200bA\ufeff"), "\u200bA\ufeff");
  // A byte that is not UTF-8 stops trimming from either side.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("a \x80"), "a \x80");
  EXPECT_EQ(trim_white_space("\u2028\u2029"), "");
}

TEST(Utf8, BlankMeansEmptyOrOnlyWhiteSpace) {
  for (const char* blank : {"", "  ", "\u3000", "\t\r\n\u202f"}) EXPECT_TRUE(is_blank(blank)) << blank;
  for (const char* text : {"a", " \u200b ", "\xff", " \xc2"}) EXPECT_FALSE(is_blank(text)) << text;
}

TEST(Utf8, ControlCharactersAreC0DeleteAndC1) {
  for (std::string_view text : {std::string_view("a\0b", 3), std::string_view("\x1f"), std::string_view("\x7f"),
                                std::string_view("x\u0080"), std::string_view("\u009f")}) {
    EXPECT_TRUE(has_control_character(text)) << text;
  }
  for (const char* text : {"plain text", "\u00a0\u00e9", "\u2028", "\xc2"}) {
    EXPECT_FALSE(has_control_character(text)) << text;
  }
}

}  // namespace
}  // namespace orvane::base
