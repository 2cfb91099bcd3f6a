#include <gtest/gtest.h>

#include <set>
#include <thread>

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

TEST(Uuid, Version7SortsByMillisecond) {
  std::string earlier = orvane::base::uuid_v7();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  std::string later = orvane::base::uuid_v7();
  EXPECT_LT(earlier.substr(0, 13), later.substr(0, 13));
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
  EXPECT_TRUE(is_uuid("0189ABCD-0000-7000-8000-000000000000"));
  EXPECT_FALSE(is_uuid("0189abcd00007000800000000000000000000"));
  EXPECT_FALSE(is_uuid("0189abcd-0000-7000-8000-00000000000g"));
  EXPECT_FALSE(is_uuid(""));
}
