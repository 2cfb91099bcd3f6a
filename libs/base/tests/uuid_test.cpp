#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "orvane/base/uuid.hpp"

using orvane::base::is_uuid;

TEST(Uuid, CarriesVersionAndVariant) {
  for (int i = 0; i < 64; ++i) {
    std::string v4 = orvane::base::uuid_v4();
    std::string v7 = orvane::base::uuid_v7();
    ASSERT_TRUE(is_uuid(v4) && is_uuid(v7));
    EXPECT_EQ(v4[14], '4');
    EXPECT_EQ(v7[14], '7');
    EXPECT_NE(std::string("89ab").find(v4[19]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(v7[19]), std::string::npos);
  }
}

// The first 48 bits are the Unix time in milliseconds, read between two clock readings.
TEST(Uuid, Version7BeginsWithTheCurrentMillisecond) {
  const auto millis = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  const std::uint64_t before = millis();
  const std::string id = orvane::base::uuid_v7();
  const std::uint64_t after = millis();
  const std::uint64_t stamp = std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
  EXPECT_TRUE(is_uuid("0189ABCD-0000-7000-8000-000000000000"));
  EXPECT_FALSE(is_uuid("0189abcd00007000800000000000000000000"));
  EXPECT_FALSE(is_uuid("0189abcd-0000-7000-8000-00000000000g"));
  EXPECT_FALSE(is_uuid(""));
}
