// The authors' C kit, built natively: what its JSON reading finds in the host's inputs, and the texts it
// writes into answers, read back by the host's own JSON reader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orvane_guest.h"

#if defined(ORVANE_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The kit frees nothing (a guest's instance is dropped after each call), so its blocks are no leaks.
class CGuestKit : public ::testing::Test {
protected:
#if defined(ORVANE_LEAK_CHECK)
  // LeakSanitizer skips blocks allocated on this thread between the disable and the enable. The
  // two calls must stay balanced, so neither hook may be dropped without the other.
  void SetUp() override { __lsan_disable(); }
  void TearDown() override { __lsan_enable(); }
#endif
};

// The result borrows the bytes of `value`, so the text behind it must outlive every use. The
// length goes along, so zero bytes inside the text are kept.
orvane_text kit_text(std::string_view value) { return {value.data(), value.size()}; }

// Null data means "not found" or "refused" and becomes nullopt, while an empty text with non-null
// data becomes "". The tests rely on telling the two apart.
std::optional<std::string> kit_string(orvane_text value) {
  if (value.data == nullptr) return std::nullopt;
  return std::string(value.data, value.length);
}

TEST_F(CGuestKit, JsonLookupsFindMembersItemsAndStrings) {
  // Holds traps for a reader that only counts brackets or searches for names: a second "home"
  // inside "skip", a "]" inside a string and a "}" as a key.
  const std::string input =
      R"( { "home" : "/home/me", "skip": {"home": "inner", "list": [1, "]", {"}": 2}]},)"
      R"( "escaped": "a\"b\\c\/d\n\te\u00e9\ud83d\ude00", "arguments": [{"flag": "--x", "value": "1"}, {"flag": "--y"}],)"
      R"( "success": true, "nothing": null, "number": -1.5e3, "bytes": [104, 105, 0, 255] } )";
  const orvane_text object = kit_text(input);
  struct Case {
    orvane_text found;
    std::optional<std::string> expected;
  };
  const orvane_text arguments = orvane_json_member(object, "arguments");
  const Case cases[] = {
      {orvane_json_text(object, "home"), "/home/me"},
      {orvane_json_text(orvane_json_member(object, "skip"), "home"), "inner"},
      {orvane_json_text(object, "escaped"), "a\"b\\c/d\n\te\xc3\xa9\xf0\x9f\x98\x80"},
      {orvane_json_text(orvane_json_item(arguments, 0), "flag"), "--x"},
      {orvane_json_text(orvane_json_item(arguments, 0), "value"), "1"},
      {orvane_json_text(orvane_json_item(arguments, 1), "flag"), "--y"},
      {orvane_json_text(orvane_json_item(arguments, 1), "value"), std::nullopt},
      {orvane_json_item(arguments, 2), std::nullopt},
      {orvane_json_member(object, "number"), "-1.5e3"},
      {orvane_json_member(object, "missing"), std::nullopt},
      {orvane_json_text(object, "number"), std::nullopt},
      {orvane_json_member(orvane_json_member(object, "skip"), "list"), R"([1, "]", {"}": 2}])"},
      {orvane_json_text(orvane_json_item(orvane_json_member(orvane_json_member(object, "skip"), "list"), 1), ""), std::nullopt},
      {orvane_json_string(orvane_json_item(orvane_json_member(orvane_json_member(object, "skip"), "list"), 1)), "]"},
      {orvane_json_member(kit_text("[1]"), "home"), std::nullopt},
      {orvane_json_member(kit_text(R"({"home": "unterminated)"), "home"), std::nullopt},
      {orvane_json_string(kit_text(R"("\ud83d")")), std::nullopt},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    EXPECT_EQ(kit_string(cases[index].found), cases[index].expected) << "case " << index;
  }
  EXPECT_TRUE(orvane_json_is(orvane_json_member(object, "success"), "true"));
  EXPECT_TRUE(orvane_json_is(orvane_json_member(object, "nothing"), "null"));
  EXPECT_FALSE(orvane_json_is(orvane_json_member(object, "home"), "true"));
  // An absent member is not the same as one that holds null.
  EXPECT_FALSE(orvane_json_is(orvane_json_member(object, "missing"), "null"));
  // The length 4 is needed because the third byte is zero and would end a plain C string.
  EXPECT_EQ(kit_string(orvane_json_bytes(orvane_json_member(object, "bytes"))), std::string("hi\0\xff", 4));
  // One bad element refuses the whole array: 256 and -1 lie outside 0 to 255.
  for (const std::string_view bad : {"[256]", "[-1]", "[1.5]", R"(["1"])", "{}"}) {
    EXPECT_EQ(orvane_json_bytes(kit_text(bad)).data, nullptr) << bad;
  }
}

TEST_F(CGuestKit, QuotedTextsReadBackUnchanged) {
  // The zero byte is added apart, since building a string from a literal stops at the first zero.
  const std::string tricky = std::string("quote \" backslash \\ tab \t line\nbell \x07 delete \x7f é ") + '\0' + "end";
  const orvane_text quoted = orvane_json_quote(kit_text(tricky));
  EXPECT_EQ(nlohmann::json::parse(std::string_view(quoted.data, quoted.length)).get<std::string>(), tricky);
  EXPECT_EQ(kit_string(orvane_json_string(quoted)), tricky);

  // A zeroed builder is a valid empty start. Only the JSON string call adds quotes and escapes;
  // the other two add their text as it stands.
  orvane_builder out = {};
  orvane_add(&out, "{\"a\":");
  orvane_add_json_string(&out, kit_text("x\"y"));
  orvane_add_text(&out, kit_text(",\"b\":[]}"));
  const orvane_text built = orvane_built(&out);
  EXPECT_EQ(nlohmann::json::parse(std::string_view(built.data, built.length)), nlohmann::json::parse(R"({"a":"x\"y","b":[]})"));
  EXPECT_EQ(std::string(orvane_format("%s-%d", "n", 7).data), "n-7");
}

TEST_F(CGuestKit, Utf8IsCheckedByCodePoint) {
  // The last entry is U+10FFFF, the highest code point.
  for (const std::string_view valid : {"", "plain", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(orvane_is_utf8(kit_text(valid))) << valid;
  }
  // A lone continuation, a cut sequence, overlong forms, a surrogate, a point past U+10FFFF.
  for (const std::string_view invalid : {"\x80", "\xc3", "a\xe2\x82", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                         "\xf4\x90\x80\x80", "\xff"}) {
    // For example, 0xc0 0xaf would decode to 0x2f, a slash, which must be written as one byte.
    EXPECT_FALSE(orvane_is_utf8(kit_text(invalid))) << invalid;
  }
}

TEST_F(CGuestKit, PathsJoinNameAndCheck) {
  EXPECT_EQ(kit_string(orvane_path_join(kit_text("/home/me"), kit_text(".demo/skills"))), "/home/me/.demo/skills");
  EXPECT_EQ(kit_string(orvane_path_join(kit_text("/home/me/"), kit_text("x"))), "/home/me/x");
  EXPECT_EQ(kit_string(orvane_path_name(kit_text("/home/me/Team/design/"))), "design");
  // The root has no last part, so the name is empty but not null.
  EXPECT_EQ(kit_string(orvane_path_name(kit_text("/"))), "");
  EXPECT_TRUE(orvane_path_is_absolute(kit_text("/a")));
  EXPECT_FALSE(orvane_path_is_absolute(kit_text("a/b")));
  EXPECT_FALSE(orvane_path_is_absolute(orvane_text{nullptr, 0}));
  // Three dots are an ordinary name; only "." and ".." are special.
  for (const std::string_view name : {"alpha", "a.b", "..."}) EXPECT_TRUE(orvane_is_plain_name(kit_text(name))) << name;
  // The explicit length 3 keeps the zero byte in the view; without it the name would be just "a",
  // which is accepted.
  for (const std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
                                      std::string_view("a\\b"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(orvane_is_plain_name(kit_text(name))) << name;
  }
}

}  // namespace
