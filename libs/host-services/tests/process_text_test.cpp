#include <gtest/gtest.h>

#include "orvane/host-services/process_text.hpp"

namespace orvane::host_services {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ProcessText, InvalidSequencesAreReplacedAndTheExcerptCountsCharacters) {
  EXPECT_EQ(lossy_utf8(bytes("ok \xc3\xa9")), "ok \xc3\xa9");
  EXPECT_EQ(lossy_utf8(bytes("a\xff" "b\xc3")), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8(bytes("\xed\xa0\x80")), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // no surrogates
  EXPECT_EQ(output_excerpt(bytes("\n  fatal: \xc3\xa9\xc3\xa9\xc3\xa9  \n"), 9), "fatal: \xc3\xa9\xc3\xa9");
  EXPECT_EQ(output_excerpt(bytes(" \t\r\n"), 512), "");
}

}  // namespace
}  // namespace orvane::host_services
