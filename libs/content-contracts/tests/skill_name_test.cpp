#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/base/utf8.hpp"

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

// Plain ASCII text takes a short way; it must land where the full Unicode maps do.
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | options));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return length < 0 ? "<failed>" : std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

TEST(NameKey, PlainAsciiAgreesWithTheUnicodeMaps) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const char c = static_cast<char>(byte);
    for (const std::string& text : {std::string(1, c), "A" + std::string(1, c) + "z", std::string(1, c) + " Q ",
                                    "\t" + std::string(1, c) + std::string(1, c)}) {
      const std::string trimmed(orvane::base::trim_white_space(text));
      EXPECT_EQ(normalize_name(text), mapped(trimmed, UTF8PROC_COMPOSE)) << byte;
      EXPECT_EQ(name_key(text), mapped(mapped(mapped(trimmed, UTF8PROC_COMPOSE), UTF8PROC_DECOMPOSE),
                                       UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_IGNORE | UTF8PROC_CASEFOLD))
          << byte;
    }
  }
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
