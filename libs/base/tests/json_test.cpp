/*
 * Covers strict reading of JSON text and the two ways of writing it: canonical_json gives sorted
 * keys, two-space indents and a final line feed, while compact_json writes one line in the tree's
 * own key order. Reader and writers are held to matching limits, so that written text can be read
 * back: valid UTF-8, finite numbers and at most 127 nested levels. Canonical output and strict
 * input also share a size limit, max_json_document_bytes. String escaping and the format of
 * doubles are tested on their own as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvane/base/json.hpp"

using orvane::base::canonical_json;
using orvane::base::format_json_double;
using orvane::base::strict_json;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Reduces a read to one word, "ok" or the error's code, so that a table can list both outcomes as
// text.
std::string code_of(std::string_view document) {
  auto result = strict_json(document);
  return result ? "ok" : std::string(result.error().code());
}

}  // namespace

TEST(CanonicalJson, WritesIndentedSortedLayout) {
  ordered_json record;
  record["b"] = 1;
  record["a"] = json::array();
  EXPECT_EQ(*canonical_json(record), "{\n  \"a\": [],\n  \"b\": 1\n}\n");

  // The library reads a braced list as an object when every element is a pair starting with a
  // string, so {{"k", "v"}} becomes an object inside the array.
  ordered_json nested = {{"list", {1, true, nullptr, {{"k", "v"}}}}, {"empty", json::object()}};
  EXPECT_EQ(*canonical_json(nested),
            "{\n  \"empty\": {},\n  \"list\": [\n    1,\n    true,\n    null,\n    {\n      \"k\": \"v\"\n    }\n  ]\n}\n");
}

TEST(CanonicalJson, OrdersKeysByTheirBytes) {
  ordered_json record;
  // Inserted out of order, so the writer has to sort. By bytes, B (0x42) comes before a (0x61), a
  // before the longer aa, and é last because its first UTF-8 byte is 0xC3.
  for (const char* key : {"b", "é", "B", "a", "aa"}) record[key] = 0;
  EXPECT_EQ(*canonical_json(record), "{\n  \"B\": 0,\n  \"a\": 0,\n  \"aa\": 0,\n  \"b\": 0,\n  \"é\": 0\n}\n");
}

TEST(CanonicalJson, EscapesOnlyWhatItMust) {
  json value = std::string("\t\x1f/é\"\\\x7f\b\f\r\n\x01");
  EXPECT_EQ(*canonical_json(value), "\"\\t\\u001f/é\\\"\\\\\x7f\\b\\f\\r\\n\\u0001\"\n");
}

TEST(JsonString, EscapesEachByteThatNeedsItWhereverItLies) {
  // Every position across two words and a tail, for each kind of byte that is escaped, against
  // the JSON library's own writing of the text.
  for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "\b", "\t", "\x7f", "\xc3\xa9"}) {
    // Position 20 is the end of the 20 filler bytes, so the special byte is also tried as the very
    // last one.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text(20, 'x');
      text.insert(at, special);
      std::string written;
      orvane::base::append_json_string(written, text);
      EXPECT_EQ(written, json(text).dump()) << "byte " << static_cast<int>(static_cast<unsigned char>(special[0]))
                                            << " at " << at;
      // The bracket stands for text written earlier: the function must append to it, not replace
      // it.
      std::string checked = "[";
      EXPECT_TRUE(orvane::base::append_json_string_if_utf8(checked, text));
      EXPECT_EQ(checked, "[" + written) << "checked, at " << at;
    }
  }
}

TEST(JsonString, WrittenAfterACheckOnlyWhenItIsUtf8) {
  // A stray continuation byte, a cut sequence, an overlong form and a surrogate, anywhere.
  for (const std::string bad : {"\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text(20, 'x');
      text.insert(at, bad);
      // The quote needs an escape, so there is something to write before the bad bytes are
      // reached. The buffer must still hold only "[" after the refusal, with no partial output.
      text.insert(0, "\"");
      std::string written = "[";
      EXPECT_FALSE(orvane::base::append_json_string_if_utf8(written, text)) << "at " << at;
      EXPECT_EQ(written, "[") << "at " << at;
    }
  }
}

TEST(CanonicalJson, WritesNumbersByKind) {
  json values = {std::int64_t{-12}, std::uint64_t{18446744073709551615ULL}, 1.0, 0.5, -0.0};
  EXPECT_EQ(*canonical_json(values), "[\n  -12,\n  18446744073709551615,\n  1.0,\n  0.5,\n  -0.0\n]\n");
  // JSON has no way to write NaN. The library's dump() would turn it into null, but here it is an
  // error.
  EXPECT_EQ(canonical_json(json(std::nan(""))).error().code(), "invalid_json");
}

TEST(CanonicalJson, FormatsDoublesPositionallyInsideTheRangeOnly) {
  struct Case {
    double value;
    const char* text;
  };
  // In these cases positional form runs from 0.00001 up to 10^15, and the neighbours 9.999e-6 and
  // 1e16 take an exponent, without a plus sign or padding. Whole numbers in positional form keep
  // ".0", so they read back as floats. 2^64 shows the shortest digits that still give the same
  // double.
  for (auto [value, text] : std::initializer_list<Case>{{1.0, "1.0"},
                                                        {0.00001, "0.00001"},
                                                        {1000000000000000.0, "1000000000000000.0"},
                                                        {1e16, "1e16"},
                                                        {1.5e-7, "1.5e-7"},
                                                        {18446744073709551616.0, "1.8446744073709552e19"},
                                                        {0.0, "0.0"},
                                                        {-0.0, "-0.0"},
                                                        {-2.5, "-2.5"},
                                                        {123.456, "123.456"},
                                                        {0.1, "0.1"},
                                                        {9.999e-6, "9.999e-6"},
                                                        {1e300, "1e300"},
                                                        {5e-324, "5e-324"}}) {
    EXPECT_EQ(format_json_double(value), text) << text;
  }
}

TEST(CanonicalJson, RefusesWhatCouldNotBeReadBack) {
  EXPECT_EQ(canonical_json(json(std::string("bad\xff"))).error().code(), "invalid_json");
  ordered_json bad_key;
  bad_key[std::string("k\xc3")] = 1;
  EXPECT_EQ(canonical_json(bad_key).error().code(), "invalid_json");

  // One array wrapped 126 times makes 127 levels, the deepest that both the writer and the reader
  // accept. The extra wrap in the last check makes 128 and is refused.
  json deep = json::array();
  for (int level = 1; level < 127; ++level) deep = json::array({deep});
  const auto written = canonical_json(deep);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(strict_json(*written).has_value());
  EXPECT_EQ(canonical_json(json::array({deep})).error().code(), "invalid_json");
}

TEST(CanonicalJson, RefusesOutputAboveOneMebibyte) {
  // A string of n bytes is written as n + 2 quotes + 1 line feed.
  const std::size_t limit = orvane::base::max_json_document_bytes;
  // With limit - 3 characters the output is exactly the limit and passes; one character more puts
  // it one byte over.
  EXPECT_TRUE(canonical_json(json(std::string(limit - 3, 'x'))).has_value());
  EXPECT_EQ(canonical_json(json(std::string(limit - 2, 'x'))).error().code(), "metadata_too_large");
}

TEST(StrictJson, RefusesRepeatedKeysOnlyWithinOneObject) {
  EXPECT_EQ(code_of(R"({"a":1,"a":1})"), "invalid_json");
  EXPECT_EQ(code_of(R"({"a":1,"\u0061":2})"), "invalid_json");
  EXPECT_EQ(code_of(R"({"a":{"a":1}})"), "ok");
  EXPECT_EQ(code_of(R"([{"a":1},{"a":1}])"), "ok");
  EXPECT_EQ(code_of(R"({"x":{"a":1,"b":{"a":2,"a":3}}})"), "invalid_json");
}

TEST(StrictJson, TableOfDocuments) {
  struct Case {
    std::string document;
    const char* code;
  };
  std::string deep127 = std::string(127, '[') + std::string(127, ']');
  std::string deep128 = std::string(128, '[') + std::string(128, ']');
  // 1e400 is refused because no finite double can hold it, while 2^64 only outgrows the integer
  // types and is read as a float. White space is allowed on both sides of the value, but a byte
  // order mark, a comment or any other trailing text is not.
  for (const auto& [document, code] : std::initializer_list<Case>{
           {"{}\n ", "ok"},
           {" \t\r\n{}", "ok"},
           {"{} x", "invalid_json"},
           {"{},", "invalid_json"},
           {"1e400", "invalid_json"},
           {"-1e400", "invalid_json"},
           {"18446744073709551616", "ok"},
           {"\"a\x01\"", "invalid_json"},
           {"\"\xff\"", "invalid_json"},
           {"\"\\ud800\"", "invalid_json"},
           {"\"\\q\"", "invalid_json"},
           {"\xEF\xBB\xBF{}", "invalid_json"},
           {"/* c */ {}", "invalid_json"},
           {"", "invalid_json"},
           {"NaN", "invalid_json"},
           {deep127, "ok"},
           {deep128, "invalid_json"},
       }) {
    // Only the first 40 bytes are shown on failure, as the nested documents run to 256.
    EXPECT_EQ(code_of(document), code) << document.substr(0, 40);
  }
}

TEST(StrictJson, KeepsNumberKinds) {
  // 2^64 - 1 is the largest unsigned value and -2^63 the lowest signed one. 2^64 fits neither and
  // falls back to a float, and 1.0 stays a float although it is whole.
  auto value = *strict_json(R"([18446744073709551615, -9223372036854775808, 18446744073709551616, 1.0, 7])");
  EXPECT_TRUE(value[0].is_number_unsigned());
  EXPECT_TRUE(value[1].is_number_integer() && !value[1].is_number_unsigned());
  EXPECT_TRUE(value[2].is_number_float());
  EXPECT_TRUE(value[3].is_number_float());
  EXPECT_TRUE(value[4].is_number_unsigned());
}

TEST(StrictJson, BoundsTheDocumentBeforeParsing) {
  const std::size_t limit = orvane::base::max_json_document_bytes;
  std::string exact = "\"" + std::string(limit - 2, 'x') + "\"";
  EXPECT_EQ(code_of(exact), "ok");
  // Trailing white space is otherwise accepted, but it counts towards the size.
  EXPECT_EQ(code_of(exact + " "), "metadata_too_large");
  // These brackets are also unclosed and nested too deeply, so getting the size error shows that
  // the length is checked first.
  EXPECT_EQ(code_of(std::string(limit + 1, '[')), "metadata_too_large");
}

TEST(StrictJson, RoundTripsCanonicalBytes) {
  // The input has unsorted keys and no indentation, so its bytes differ from the canonical ones.
  // Only the second writing has to repeat the first exactly.
  std::string first = *canonical_json(
      ordered_json::parse(R"({"z":[1,2.5,{"y":null}],"a":"t\u0001","m":{"k":false,"e":1e-7}})"));
  auto read = strict_json(first);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*canonical_json(*read), first);
}

TEST(CompactJson, KeepsInsertionOrderAndWritesScalarsAsCanonical) {
  ordered_json record;
  record["z"] = nullptr;
  record["a"] = {1.0, std::int64_t{-3}, "\t\x01é", true, json::object(), json::array()};
  EXPECT_EQ(*orvane::base::compact_json(record), "{\"z\":null,\"a\":[1.0,-3,\"\\t\\u0001é\",true,{},[]]}");
  // A plain json value keeps its byte-ordered keys.
  json sorted = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(*orvane::base::compact_json(sorted), "{\"a\":2,\"b\":1}");
}

TEST(CompactJson, RefusesWhatCouldNotBeReadBack) {
  // In UTF-8, 0xE9 opens a three-byte sequence, and here nothing follows it.
  for (const ordered_json& value : {ordered_json(std::string("caf\xe9")), ordered_json{{"k\xff", 1}},
                                    ordered_json(std::nan(""))}) {
    EXPECT_EQ(orvane::base::compact_json(value).error().code(), "invalid_json");
  }
  ordered_json deep = 1;
  // Wrapping the number 128 times gives 128 arrays, one level more than strict_json reads.
  for (int i = 0; i < 128; ++i) deep = ordered_json::array({deep});
  EXPECT_EQ(orvane::base::compact_json(deep).error().code(), "invalid_json");
}
