// The feedback mail link, the product information and the menus' language.
#include <gtest/gtest.h>

#include "orvane/desktop/maintenance.hpp"

namespace orvane::desktop::maintenance {
namespace {

constexpr std::string_view support = "mailto:support@example.com";

TEST(MaintenanceTest, TheFeedbackMailIsEncodedInTheMenusLanguage) {
  const auto english = feedback_mailto(support, support, true, "Orvane", "1.2.0", "Linux");
  ASSERT_TRUE(english.has_value());
  // Everything but letters and digits is escaped in the values: a space is %20 rather than a plus
  // sign, a line break is %0A, and even dots and hyphens are encoded, so "1.2.0" becomes
  // "1%2E2%2E0" and "---" becomes "%2D%2D%2D".
  EXPECT_EQ(*english,
            "mailto:support@example.com?subject=%5BFeedback%5D%20Orvane&body=Feedback%20type%3A%20Issue%20%2F%20"
            "Suggestion%20%2F%20Other%0ADetails%3A%0A%0AAdditional%20context%20%28optional%29%3A%0A%0A%2D%2D%2D%0A"
            "App%20version%3A%201%2E2%2E0%0AOperating%20system%3A%20Linux");
  const auto chinese = feedback_mailto(support, support, false, "Orvane", "1.2.0", "Linux");
  ASSERT_TRUE(chinese.has_value());
  // "【用户反馈】" as UTF-8 bytes.
  EXPECT_TRUE(chinese->starts_with("mailto:support@example.com?subject=%E3%80%90%E7%94%A8%E6%88%B7%E5%8F%8D%E9%A6%88"
                                   "%E3%80%91Orvane&body="));
  // A target one character off the support address opens nothing.
  EXPECT_FALSE(feedback_mailto("mailto:support@example.con", support, true, "Orvane", "1.2.0", "Linux").has_value());
}

TEST(MaintenanceTest, ProductInformationNamesThePlatformAndTheFeedbackTarget) {
  const auto with = product_information("Orvane", "1.2.0", R"({"maintenance": {"feedback": "mailto:a@b.c"}})");
  ASSERT_TRUE(with.has_value());
  // The text comparison also fixes the key order. "platform" comes before "name", which is not
  // alphabetical, so the object has to keep its insertion order.
  EXPECT_EQ(with->dump(), R"({"platform":"linux","name":"Orvane","version":"1.2.0","updateCheckAvailable":true,)"
                          R"("links":{"feedback":"mailto:a@b.c"}})");
  // An empty product name and a missing feedback entry are not errors. Since the result is const,
  // indexing it requires the keys to exist, so "feedback" must be present as null rather than left
  // out.
  const auto without = product_information("", "1.2.0", R"({"maintenance": {}})");
  ASSERT_TRUE(without.has_value());
  EXPECT_TRUE((*without)["links"]["feedback"].is_null());
  // A lone brace is not valid JSON, and the caller gets an error value rather than an exception.
  const auto unreadable = product_information("Orvane", "1.2.0", "{");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code(), "maintenance_unavailable");
}

TEST(MaintenanceTest, MenusFollowThePreferenceElseTheReportedLanguage) {
  using settings_contracts::Language;
  struct Case {
    Language preference;
    ResolvedLanguage reported;
    bool english;
  } cases[] = {
      {Language::En, ResolvedLanguage::Chinese, true},
      {Language::ZhCn, ResolvedLanguage::English, false},
      {Language::System, ResolvedLanguage::English, true},
      {Language::System, ResolvedLanguage::Chinese, false},
  };
  // A fixed preference wins over the report: En with a Chinese report still gives English menus.
  // With System the report decides, as the last two rows show.
  for (const auto& test : cases) EXPECT_EQ(menu_in_english(test.preference, test.reported), test.english);
  EXPECT_EQ(parse_resolved_language("en"), ResolvedLanguage::English);
  EXPECT_EQ(parse_resolved_language("zh-CN"), ResolvedLanguage::Chinese);
  // Tags are matched exactly, so the bare "zh" is not taken as "zh-CN".
  EXPECT_FALSE(parse_resolved_language("zh").has_value());
}

}  // namespace
}  // namespace orvane::desktop::maintenance
