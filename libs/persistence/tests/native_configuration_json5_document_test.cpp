/*
 * Checks that JSON5 text can be edited at one key path while the bytes around the edit stay as the
 * user wrote them. Most edits start from one shared settings text: `patched` applies the change,
 * `replaced` builds the exact text expected, and `expect_reference_reads` has a second JSON5
 * reader confirm what the result means. Further tests undo insertions, try texts and paths that
 * must be refused, read values back, and check the offsets that `tokenize` and `parse_node` find.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json5_oracle.hpp"
#include "orvane/persistence/agents/json5_document.hpp"

namespace document = orvane::persistence::agents::native_configuration::json5_document;
using nlohmann::json;

namespace {

// A shared settings file as a user keeps it: byte order mark, both kinds of comment, single
// quotes, unquoted keys, a hexadecimal number and trailing commas.
const std::string fixture =
    "\xEF\xBB\xBF// settings\n"
    "{\n"
    "  /* agents */\n"
    "  agents: {\n"
    "    'list': [1, 2, /* two */],\n"
    "    limit: 0x10,\n"
    "  },\n"
    "  \"entries\": {\n"
    "    keep: 'single',   // why\n"
    "    last: true\n"
    "  },\n"
    "  theme: 'dark',\n"
    "}\n";

// What `fixture` must read as: `0x10` becomes 16, and comments and trailing commas leave no trace.
// The tests copy this value and make the same edit on the copy, so a change to the text above
// needs the matching change here.
const json fixture_value = {{"agents", {{"list", {1, 2}}, {"limit", 16}}},
                            {"entries", {{"keep", "single"}, {"last", true}}},
                            {"theme", "dark"}};

// Replaces the first occurrence only, so `old_part` must be long enough to pick the intended
// place. If it is absent, the expectation records that and `replace` then throws
// `std::out_of_range`, which ends the test.
std::string replaced(std::string text, std::string_view old_part, std::string_view new_part) {
  const auto at = text.find(old_part);
  EXPECT_NE(at, std::string::npos) << old_part;
  return text.replace(at, old_part.size(), new_part);
}

// A `value` of `std::nullopt` removes the member, whereas `json(nullptr)` writes a null. After a
// failed patch the helper returns an empty string, so the caller goes on and its own comparison
// fails too.
std::string patched(std::string_view text, const document::KeyPath& keys, const std::optional<json>& value) {
  auto result = document::patch(text, keys, value);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result.value_or("");
}

// npm's json5 reads every patched text as the value we meant.
void expect_reference_reads(const std::vector<std::pair<std::string, json>>& cases) {
  // All texts go to the reference reader in one call, and its answers are matched to the cases by
  // index; the size check must therefore come before the loop. An answer that is not an array
  // counts as a refusal of that text.
  std::vector<std::string> texts;
  for (const auto& [text, expected] : cases) texts.push_back(text);
  const auto answers = orvane::test::json5_oracle(texts);
  ASSERT_EQ(answers.size(), cases.size()) << "the reference reader did not answer";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(answers[i].is_array()) << "the reference refuses " << json(texts[i]).dump();
    EXPECT_TRUE(orvane::test::same_as_oracle(cases[i].second, answers[i])) << json(texts[i]).dump();
  }
}

}  // namespace

TEST(Json5Document, ReplacingAValueChangesExactlyItsByteRange) {
  // The value is given with `b` first but written with `a` first, since `nlohmann::json` keeps
  // object keys sorted, and it is written without spaces.
  const std::string scalar = patched(fixture, {"entries", "keep"}, json{{"b", 1}, {"a", "x"}});
  EXPECT_EQ(scalar, replaced(fixture, "'single'", R"({"a":"x","b":1})"));

  // The replaced range runs from the opening to the closing brace. Comments inside the old object
  // go with it, while the comma after it stays.
  const std::string object = patched(fixture, {"agents"}, json::array({"a"}));
  EXPECT_EQ(object, replaced(fixture, "{\n    'list': [1, 2, /* two */],\n    limit: 0x10,\n  }", R"(["a"])"));

  const std::string array = patched(fixture, {"agents", "list"}, json(3));
  EXPECT_EQ(array, replaced(fixture, "[1, 2, /* two */]", "3"));

  json scalar_value = fixture_value, object_value = fixture_value, array_value = fixture_value;
  scalar_value["entries"]["keep"] = {{"a", "x"}, {"b", 1}};
  object_value["agents"] = json::array({"a"});
  array_value["agents"]["list"] = 3;
  expect_reference_reads({{fixture, fixture_value}, {scalar, scalar_value}, {object, object_value}, {array, array_value}});
}

TEST(Json5Document, InsertsMissingMembersBeforeTheClosingBrace) {
  // An empty object needs no comma; the member gets a line of its own, with a line break before it
  // and before the brace.
  EXPECT_EQ(patched("{}", {"k"}, json("v")), "{\n\"k\": \"v\"\n}");

  // After a trailing comma the new member has one too; after a last member without one, a comma
  // goes first.
  const std::string nested = patched(fixture, {"agents", "new", "deep"}, json(true));
  // `new` is missing, so a single member is inserted whose value already wraps the rest of the
  // path, `{"deep":true}`. It goes directly before the brace, which leaves the old indentation of
  // the brace behind on the line above.
  EXPECT_EQ(nested, replaced(fixture, "limit: 0x10,\n  }", "limit: 0x10,\n  \n\"new\": {\"deep\":true},\n}"));
  const std::string after_last = patched(fixture, {"entries", "added"}, json(nullptr));
  // The added comma stands directly before the new member and not behind `true`, so the insertion
  // is one unbroken piece of text.
  EXPECT_EQ(after_last, replaced(fixture, "last: true\n  }", "last: true\n  ,\n\"added\": null\n}"));
  const std::string quoted_key = patched("{ /* keep */ }", {"say \"hi\""}, json(1));
  EXPECT_EQ(quoted_key, "{ /* keep */ \n\"say \\\"hi\\\"\": 1\n}");

  json nested_value = fixture_value, after_last_value = fixture_value;
  nested_value["agents"]["new"] = {{"deep", true}};
  after_last_value["entries"]["added"] = nullptr;
  expect_reference_reads({{nested, nested_value}, {after_last, after_last_value}, {quoted_key, {{"say \"hi\"", 1}}}});
}

TEST(Json5Document, RemovesAMemberWithOneComma) {
  // `last` has no comma after it, so the one before it is removed, although a comment lies between
  // the two. That comment stays.
  const std::string last = patched(fixture, {"entries", "last"}, std::nullopt);
  EXPECT_EQ(last, replaced(fixture, "keep: 'single',   // why\n    last: true\n",
                           "keep: 'single'   // why\n    \n"));
  // `agents` has a comma after it, and that one goes with it. The line break and the indentation
  // around the member are left.
  const std::string first = patched(fixture, {"agents"}, std::nullopt);
  EXPECT_EQ(first, replaced(fixture, "agents: {\n    'list': [1, 2, /* two */],\n    limit: 0x10,\n  },", ""));
  const std::string only = patched("{ /* c */ a: 1 /* d */ }", {"a"}, std::nullopt);
  EXPECT_EQ(only, "{ /* c */  /* d */ }");

  // Removing what is not there succeeds and returns the text unchanged, also when an object on the
  // way is missing.
  EXPECT_EQ(patched(fixture, {"entries", "missing"}, std::nullopt), fixture);
  EXPECT_EQ(patched(fixture, {"missing", "deeper"}, std::nullopt), fixture);

  json last_value = fixture_value, first_value = fixture_value;
  last_value["entries"].erase("last");
  first_value.erase("agents");
  expect_reference_reads({{last, last_value}, {first, first_value}, {only, json::object()}});
}

// An insertion has to leave enough behind for its removal to find all of it: the comma it added,
// its line breaks, and any objects it wrapped around the value. Removing `deep` must thus take the
// wrapping `new` along, but a container the user already had, such as `entries` with `main`, has
// to stay.
TEST(Json5Document, RemovingWhatWasInsertedGivesTheTextBackByteForByte) {
  const struct {
    std::string text;
    document::KeyPath keys;
  } cases[] = {
      {fixture, {"entries", "added"}},                       // after a last member without a comma
      {fixture, {"agents", "new"}},                          // after a trailing comma
      {fixture, {"agents", "new", "deep"}},                  // wrapped in an object of its own
      {fixture, {"missing", "entries", "reviewer"}},         // two objects of wrapping
      {"{}", {"k"}},
      {"{ /* keep */ }", {"k"}},
      {"{a: 1,}", {"k"}},
      {"{a: 1}", {"k"}},
      {"{\n  agents: { entries: { main: {} }, },\n}\n", {"agents", "entries", "reviewer"}},
      {"{\n  agents: { ownership: 'explicit' },\n}\n", {"agents", "entries", "reviewer"}},
  };
  const json value = {{"name", "reviewer"}, {"workspace", "/w"}};
  for (const auto& [text, keys] : cases) {
    std::string round = text;
    // Each round starts from the result of the one before, so a stray space or comma left behind
    // would pile up instead of passing unnoticed.
    for (int time = 0; time < 3; ++time) {
      const std::string installed = patched(round, keys, value);
      auto read = document::value(installed, keys);
      ASSERT_TRUE(read.has_value() && read->has_value()) << installed;
      EXPECT_EQ(**read, value);
      round = patched(installed, keys, std::nullopt);
      EXPECT_EQ(round, text) << "round " << time << " of " << json(keys).dump() << " after " << json(installed).dump();
    }
  }
  // A member the user moved or edited around is removed by the plain rule.
  EXPECT_EQ(patched("{a: 1,\n\"k\": 2, b: 3}", {"k"}, std::nullopt), "{a: 1,\n b: 3}");
}

// JSON5 counts U+FEFF as white space and ends a line comment at U+2028. If only a newline ended
// the comment, `b: 2}` would be swallowed by it. The literals in the text are split after `\xBF`
// and `\xA8` because a hexadecimal escape would otherwise take the following `a` or `b` as another
// digit.
TEST(Json5Document, PatchesTextsThatOnlyTheJson5GrammarsWhiteSpaceSeparates) {
  // A byte order mark between tokens, and a line comment that ends at a line separator.
  const std::string text = "\xEF\xBB\xBF{\xEF\xBB\xBF" "a: 1, // note\xE2\x80\xA8" "b: 2}";
  const std::string result = patched(text, {"b"}, json(3));
  EXPECT_EQ(result, replaced(text, "b: 2", "b: 3"));
  expect_reference_reads({{result, {{"a", 1}, {"b", 3}}}});
}

TEST(Json5Document, RefusesWhatItCannotPatchSafely) {
  struct Case {
    std::string text;
    document::KeyPath keys;
  };
  const std::vector<Case> cases = {
      {"{a: 1, b: {c: 2, c: 3}}", {"a"}},      // a repeated key away from the path
      {"{a: [{b: 1, 'b': 2}]}", {"a"}},        // a repeated key inside an array
      {"[{a: 1}]", {"a"}},                     // the root is an array
      {"'text'", {"a"}},                       // the root is a scalar
      {"{theme: 'dark'}", {"theme", "x"}},    // the path runs through a string
      {"{a: 1}", {}},                          // an empty path
      {"{a: 1,,}", {"a"}},                     // not JSON5
      {"{a: 1} /* open", {"a"}},               // not JSON5
  };
  for (const auto& [text, keys] : cases) {
    // Tries every text with a value to write and with none, since a removal must be refused on the
    // same grounds as a write.
    for (const auto& value : {std::optional<json>(json(1)), std::optional<json>()}) {
      auto result = document::patch(text, keys, value);
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error().code(), "subagent_native_config_invalid") << text;
    }
  }
  // A value JSON cannot carry is refused rather than written.
  EXPECT_FALSE(document::patch("{}", {"a"}, json(std::string("\xFF"))).has_value());
  // The byte 0xFF never occurs in UTF-8, so a key that contains it is refused just like a value.
  EXPECT_FALSE(document::patch("{}", {std::string("\xFF")}, json(1)).has_value());
}

TEST(Json5Document, ReadsTheValueAtAKeyPath) {
  // An empty path reads the whole document, although `patch` refuses one.
  EXPECT_EQ(*document::value(fixture, {}), std::optional<json>(fixture_value));
  EXPECT_EQ(*document::value(fixture, {"agents", "limit"}), std::optional<json>(16));
  // A path that leads nowhere is a success without a value; a path through a string or an array
  // root is an error, as the last checks show.
  EXPECT_EQ(*document::value(fixture, {"agents", "missing", "deeper"}), std::nullopt);
  // Reading takes the last of two equal keys, whereas `patch` refuses such a text.
  EXPECT_EQ(*document::value("{a: 1, a: 2}", {"a"}), std::optional<json>(2));
  EXPECT_EQ(document::value(fixture, {"theme", "x"}).error().code(), "subagent_native_config_invalid");
  EXPECT_EQ(document::value("[1]", {"a"}).error().code(), "subagent_native_config_invalid");
  EXPECT_EQ(document::value("{a:", {}).error().code(), "subagent_native_config_invalid");
}

TEST(Json5Document, ScansPositionsOfMembersAndTheirCommas) {
  const std::string text = "{a: [1, {b: 2}], 'c': {d: 'x,y'},}";
  auto tokens = document::tokenize(text);
  ASSERT_TRUE(tokens.has_value());
  std::size_t position = 0;
  auto root = document::parse_node(text, *tokens, position);
  ASSERT_TRUE(root.has_value());
  // `parse_node` moves `position` past the tokens it used, so equality here means that nothing was
  // left over after the root.
  EXPECT_EQ(position, tokens->size());
  ASSERT_TRUE(root->fields.has_value());
  const auto& fields = *root->fields;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].key, "a");
  // Only objects have `fields`. The array has none, even though it contains an object.
  EXPECT_FALSE(fields[0].value.fields.has_value());
  // Offsets count bytes of the text and `end` is exclusive: the array starts at 4 and ends at 15,
  // which is also where its comma stands.
  EXPECT_EQ(text.substr(fields[0].value.start, fields[0].value.end - fields[0].value.start), "[1, {b: 2}]");
  EXPECT_EQ(fields[0].comma, std::optional<std::size_t>(text.find("],") + 1));
  EXPECT_EQ(fields[1].key, "c");
  // The key itself is stored without quotes, but `key_start` points at the opening quote.
  EXPECT_EQ(fields[1].key_start, text.find("'c'"));
  // The text has 34 bytes, so this is the trailing comma at 32. The comma inside `'x,y'` at 28
  // belongs to the string and must not be taken for it.
  EXPECT_EQ(fields[1].comma, std::optional<std::size_t>(text.size() - 2));
  ASSERT_TRUE(fields[1].value.fields.has_value());
  EXPECT_EQ((*fields[1].value.fields)[0].key, "d");
}
