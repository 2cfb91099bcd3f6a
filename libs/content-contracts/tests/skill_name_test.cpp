#include <gtest/gtest.h>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::content_contracts {
namespace {

TEST(NameKey, FoldsCaseWidthAndIgnorables) {
  const struct {
    const char* left;
    const char* right;
  } same[] = {
      {"  \uff33kill  ", "skill"},            // fullwidth S and surrounding spaces
      {"Stra\u00dfe", "STRASSE"},              // full case folding
      {"re\u00adview", "review"},              // soft hyphen is ignorable
      {"Cafe\u0301", "caf\u00e9"},             // decomposed and composed forms
      {"\u3000skill\u2003", "Skill"},          // Unicode white space is trimmed
      {"\ufb01le", "file"},                    // compatibility ligature
  };
  for (const auto& [left, right] : same) EXPECT_EQ(name_key(left), name_key(right)) << left << " / " << right;
  EXPECT_NE(name_key("skill-a"), name_key("skill-b"));
  EXPECT_EQ(name_key("Skill"), "skill");
}

TEST(NameKey, MayBeEmptyAndIsNotTrimmedAgain) {
  EXPECT_EQ(name_key(""), "");
  EXPECT_EQ(name_key(" \u00ad\u200b "), "");
  // The zero-width space shields the space from trimming, then folds away; the space stays.
  EXPECT_EQ(name_key("A \u200b"), "a ");
}

TEST(NameKey, ReadsInvalidUtf8AsReplacementCharacters) {
  EXPECT_EQ(name_key("a\xff"), name_key("A\xef\xbf\xbd"));
  EXPECT_FALSE(name_key("\xff").empty());
}

TEST(NormalizeName, TrimsAndComposesButKeepsCase) {
  EXPECT_EQ(normalize_name("  Skill \n"), "Skill");
  EXPECT_EQ(normalize_name("Cafe\u0301"), "Caf\u00e9");
  EXPECT_EQ(normalize_name("\uff33kill"), "\uff33kill");  // compatibility forms stay
  ContentBundle content;
  content.name = " My Skill ";
  EXPECT_EQ(content.normalized_name(), "My Skill");
}

}  // namespace
}  // namespace orvane::content_contracts
