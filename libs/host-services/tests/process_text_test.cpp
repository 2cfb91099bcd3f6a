#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/host-services/process_text.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

TEST(ProcessText, InvalidSequencesAreReplacedAndTheExcerptCountsCharacters) {
  EXPECT_EQ(lossy_utf8(testing::bytes_of("ok \xc3\xa9")), "ok \xc3\xa9");
  EXPECT_EQ(lossy_utf8(testing::bytes_of("a\xff" "b\xc3")), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8(testing::bytes_of("\xed\xa0\x80")), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // no surrogates
  EXPECT_EQ(output_excerpt(testing::bytes_of("\n  fatal: \xc3\xa9\xc3\xa9\xc3\xa9  \n"), 9), "fatal: \xc3\xa9\xc3\xa9");
  EXPECT_EQ(output_excerpt(testing::bytes_of(" \t\r\n"), 512), "");
}

TEST(ProcessText, ATruncatedSequenceIsOneReplacement) {
  const std::string replacement = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"a\xe2\x82", "a" + replacement},                          // cut before its last byte
           {"\xf0\x9f\x98z", replacement + "z"},                       // three of four bytes
           {"\xe2\x82\xe2\x82\xac", replacement + "\xe2\x82\xac"},  // a prefix, then a whole euro sign
           {"\xc0\xaf", replacement + replacement},                    // never a valid lead byte
           {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(lossy_utf8(testing::bytes_of(c.bytes)), c.text);
  }
}

TEST(ProcessText, TrimmingRemovesUnicodeWhitespaceOnly) {
  // No-break space, em space, ideographic space and next line around the text.
  EXPECT_EQ(trim_whitespace("\xc2\xa0\xe2\x80\x83 git version 2.39.5\xe3\x80\x80\xc2\x85\n"), "git version 2.39.5");
  // Zero-width space is not whitespace; an ill-formed byte at an end stays.
  EXPECT_EQ(trim_whitespace("\xe2\x80\x8bx "), "\xe2\x80\x8bx");
  EXPECT_EQ(trim_whitespace(" x\xa0"), "x\xa0");
  EXPECT_EQ(trim_whitespace("\x80\xa0x"), "\x80\xa0x");
  EXPECT_EQ(trim_whitespace("\xe2\x80\x83"), "");
}

}  // namespace
}  // namespace orvane::host_services
