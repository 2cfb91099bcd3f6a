#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/semantic_version.hpp"

namespace orvane::base {
namespace {

TEST(SemanticVersion, ReadsEveryPartAndWritesTheSameText) {
  auto version = parse_semantic_version("1.0.0-beta.11.x-y+build.05");
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 0u);
  const std::vector<SemanticVersion::Identifier> pre = {std::string("beta"), std::uint64_t{11}, std::string("x-y")};
  EXPECT_EQ(version->pre_release, pre);
  EXPECT_EQ(version->build, (std::vector<std::string>{"build", "05"}));
  EXPECT_EQ(to_string(*version), "1.0.0-beta.11.x-y+build.05");

  for (const char* text : {"0.2.51", "18446744073709551615.0.0", "1.0.0+exp.sha.5114f85", "1.0.0-0A.is.legal"}) {
    auto read = parse_semantic_version(text);
    ASSERT_TRUE(read) << text << ": " << read.error().message();
    EXPECT_EQ(to_string(*read), text);
  }
}

TEST(SemanticVersion, RefusesWhatTheStandardRefuses) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", " 1.0.0", "01.0.0", "1.02.0", "1.0.0-", "1.0.0+",
                           "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1.0.0+a+b", "1.-1.0", "18446744073709551616.0.0",
                           "1.0.0-\xc3\xa9"}) {
    auto read = parse_semantic_version(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code(), "invalid_version");
    EXPECT_FALSE(read.error().message().empty());
  }
}

TEST(SemanticVersion, OrdersByPrecedenceIgnoringBuildMetadata) {
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.0.1",      "1.1.0",
                             "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(precedence(*lower, *higher), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(precedence(*higher, *lower), std::strong_ordering::greater) << ascending[i + 1];
  }
  auto plain = parse_semantic_version("1.0.0");
  auto built = parse_semantic_version("1.0.0+build.7");
  ASSERT_TRUE(plain && built);
  EXPECT_EQ(precedence(*plain, *built), std::strong_ordering::equal);
  EXPECT_NE(*plain, *built);
}

}  // namespace
}  // namespace orvane::base
