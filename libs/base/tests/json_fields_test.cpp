/*
 * Exercises helpers that pull typed fields out of a parsed JSON value and turn each failure into
 * an Error made of the caller's code and an exact message. The tests build small documents, call
 * the readers on them and compare whole texts, so a change of wording fails here just as a change
 * in what is accepted does. Some tests also send the document through ordered_copy, because
 * several readers take the insertion-ordered tree as well as the plain one. Apart from the error
 * code and the colour converter, each test builds its own values.
 */
#include <gtest/gtest.h>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"

namespace orvane::base::json_fields {
namespace {

// Handed to the readers as the error code; comparing whole Errors with it shows that the caller's
// own code comes back in a refusal.
constexpr std::string_view code = "invalid_record";

enum class Colour { Red, Green };

// Converter for read_variant: nullopt means that the text names no variant, and the reader turns
// that into its refusal. The match is exact, so "Red" gives nullopt.
std::optional<Colour> colour_from_text(std::string_view text) {
  if (text == "red") return Colour::Red;
  if (text == "green") return Colour::Green;
  return std::nullopt;
}

TEST(JsonFields, RefusalsNameTheKeyAtFault) {
  const Json record = Json::parse(R"({"name":"n","count":3,"flag":true,"extra":null})");
  EXPECT_EQ(require_field(record, "missing", code).error(), Error(std::string(code), "missing field `missing`"));
  // The null under `extra` still counts as a present key, so it is refused until the list names
  // it, as the next check does.
  EXPECT_EQ(refuse_unknown_keys(record, {"name", "count", "flag"}, code).error().message(), "unknown field `extra`");
  EXPECT_TRUE(refuse_unknown_keys(record, {"name", "count", "flag", "extra"}, code));
  EXPECT_EQ(read_string(record["count"], "count", code).error().message(), "invalid type for `count`: expected a string");
  EXPECT_EQ(read_bool(record["name"], "name", code).error().message(), "invalid type for `name`: expected a boolean");
  EXPECT_EQ(require_object(Json::array(), "a record", code).error().message(), "a record must be a JSON object");
  // A std::expected compares directly with a plain value and is equal only if it holds that value,
  // so a refusal fails the check instead of being dereferenced.
  EXPECT_EQ(require_string(record, "name", code), "n");
  EXPECT_EQ(require_string(record, "missing", code).error().message(), "missing field `missing`");
  EXPECT_EQ(require_string(record, "count", code).error().message(), "invalid type for `count`: expected a string");
  EXPECT_EQ(require_bool(record, "flag", code), true);
  EXPECT_EQ(require_bool(record, "name", code).error().message(), "invalid type for `name`: expected a boolean");
}

// The same readers in both wordings: the key alone, and the key with the record's name.
TEST(JsonFields, EachReaderWordsItsRefusalWithOrWithoutTheRecord) {
  // The fields are picked to sit on the edges: `huge` is 2^64 - 1, which fits u64 but not i64,
  // `minus` fits i64 but not u64, and `mixed` goes wrong only at its second element.
  const Json record = *strict_json(R"({"text":"t","none":null,"count":3,"minus":-4,"huge":18446744073709551615,)"
                                   R"("fraction":1.5,"list":["a","b"],"mixed":["a",1]})");
  struct Case {
    std::string_view what;
    // Holds just success or the Error, so that readers with different value types fit into one
    // table.
    std::expected<void, Error> read;
    std::string plain;  // the expected text with the key alone; "" where the read succeeds
  };
  // Runs the whole table twice. With the record named, the messages gain " in struct Sample"
  // straight after the key, as in "missing field `gone` in struct Sample"; nothing else in them
  // changes.
  for (const FieldTexts texts : {FieldTexts{}, FieldTexts{"struct Sample"}}) {
    const std::string in = texts.record.empty() ? "" : " in struct Sample";
    auto check = [&](auto read) -> std::expected<void, Error> {
      if (!read) return std::unexpected(read.error());
      return {};
    };
    // The readers run while this table is being built; the loop below only compares the stored
    // results.
    const Case cases[] = {
        {"a present string", check(require_string(record, "text", code, texts)), ""},
        {"a missing string", check(require_string(record, "gone", code, texts)), "missing field `gone`" + in},
        {"a number for a string", check(require_string(record, "count", code, texts)),
         "invalid type for `count`" + in + ": expected a string"},
        {"an optional null", check(optional_string(record, "none", code, texts)), ""},
        {"an optional number", check(optional_string(record, "count", code, texts)),
         "invalid type for `count`" + in + ": expected a string or null"},
        {"a negative i64", check(require_i64(record, "minus", code, texts)), ""},
        {"an i64 too large", check(require_i64(record, "huge", code, texts)),
         "invalid type for `huge`" + in + ": expected i64"},
        {"a fraction for an i64", check(optional_i64(record, "fraction", code, texts)),
         "invalid type for `fraction`" + in + ": expected i64"},
        {"the largest u64", check(require_u64(record, "huge", code, texts)), ""},
        {"a negative u64", check(require_u64(record, "minus", code, texts)),
         "invalid type for `minus`" + in + ": expected u64"},
        {"a missing u64", check(require_u64(record, "gone", code, texts)), "missing field `gone`" + in},
        {"a list of strings", check(require_strings(record, "list", code, texts)), ""},
        {"a text for a list", check(require_strings(record, "text", code, texts)),
         "invalid type for `text`" + in + ": expected a sequence"},
        {"a list holding a number", check(require_strings(record, "mixed", code, texts)),
         "invalid type for `mixed`" + in + ": expected a sequence of strings"},
    };
    for (const Case& each : cases) {
      SCOPED_TRACE(std::string(each.what) + in);
      if (each.plain.empty()) {
        EXPECT_TRUE(each.read.has_value());
      } else {
        // Must stop the test here, because error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(each.read.has_value());
        EXPECT_EQ(each.read.error(), Error(std::string(code), each.plain));
      }
    }
  }
  // The table drops the values that were read, so they are checked here. For the optional readers
  // a null and a missing key both come back as nullopt, which is a success and not an error.
  EXPECT_EQ(optional_string(record, "none", code).value(), std::nullopt);
  EXPECT_EQ(optional_i64(record, "gone", code).value(), std::nullopt);
  EXPECT_EQ(require_i64(record, "minus", code).value(), -4);
  // The parentheses around the vector keep the comma in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(require_strings(record, "list", code).value(), (std::vector<std::string>{"a", "b"}));
  // The value itself has the wrong type here, so the message names the expected record and no key.
  EXPECT_EQ(expect_record(Json::array(), code, {"struct Sample"}).error().message(),
            "invalid type: expected struct Sample");
}

// The other wording of a wrong type ("`k` must be ..."), over both trees; missing keys read the same.
TEST(JsonFields, TheMustBeWordingNamesTheTypeAFieldMustHold) {
  constexpr FieldTexts must_be{.record = {}, .mistyped = FieldTexts::Mistyped::MustBe};
  const Json plain = *strict_json(R"({"text":"t","flag":false,"list":[1],"object":{},"none":null})");
  const nlohmann::ordered_json ordered = ordered_copy(plain);
  // Maps success to an empty string, so that one text per reader can express both outcomes in the
  // table.
  auto failure = [](const auto& read) { return read ? std::string() : std::string(read.error().message()); };
  // Each row is a key and each column the message of one reader. An empty cell marks the reader
  // that accepts the field; `none` and `gone` have no such cell, since neither a null nor a
  // missing key satisfies a required field.
  const struct {
    std::string_view key;
    std::string string;
    std::string boolean;
    std::string array;
    std::string object;
  } cases[] = {
      {"text", "", "`text` must be a boolean", "`text` must be an array", "`text` must be an object"},
      {"flag", "`flag` must be a string", "", "`flag` must be an array", "`flag` must be an object"},
      {"list", "`list` must be a string", "`list` must be a boolean", "", "`list` must be an object"},
      {"object", "`object` must be a string", "`object` must be a boolean", "`object` must be an array", ""},
      {"none", "`none` must be a string", "`none` must be a boolean", "`none` must be an array",
       "`none` must be an object"},
      {"gone", "missing field `gone`", "missing field `gone`", "missing field `gone`", "missing field `gone`"},
  };
  for (const auto& [key, string, boolean, array, object] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(failure(require_string(plain, key, code, must_be)), string);
    EXPECT_EQ(failure(require_bool(plain, key, code, must_be)), boolean);
    EXPECT_EQ(failure(require_array(plain, key, code, must_be)), array);
    EXPECT_EQ(failure(require_object_field(plain, key, code, must_be)), object);
    EXPECT_EQ(failure(require_string(ordered, key, code, must_be)), string);
    EXPECT_EQ(failure(require_array(ordered, key, code, must_be)), array);
    EXPECT_EQ(failure(require_object_field(ordered, key, code, must_be)), object);
  }
  // The reader returns a pointer to the array inside the given tree, not a copy, so the tree has
  // to outlive the result.
  EXPECT_EQ(*require_array(ordered, "list", code, must_be), &ordered["list"]);
  EXPECT_EQ(require_array(plain, "text", code).error().message(), "invalid type for `text`: expected an array");
  EXPECT_EQ(require_bool(plain, "text", code, must_be).error().code(), code);
}

TEST(JsonFields, ARecordReadsAsAnObjectOrAsAnArrayOfItsValuesInOrder) {
  // The order carries meaning: the value at index i of an array belongs to keys[i], so [1,2,3]
  // reads as a=1, b=2, c=3. An object is matched by name, whatever its order.
  constexpr std::array<std::string_view, 3> keys = {"a", "b", "c"};
  const struct {
    std::string_view text;
    // How many keys, counted from the front, must be present. With 2, {"a":1,"c":3} is refused
    // because `b` is the second key; with 1, {"a":1} passes and leaves b and c absent.
    std::size_t required;
    // When set, an array must hold as many values as there are keys, so [1,2,3,4] is refused for
    // three keys. When clear, a shorter array passes as long as the required values are there:
    // [1,2] with 1 required leaves c absent.
    bool exact_size;
    std::vector<std::optional<int>> values;  // none where the field is absent; empty on failure
    std::string failure;
  } cases[] = {
      {R"({"c":3,"a":1,"b":2,"d":4})", 3, false, {1, 2, 3}, ""},
      {"[1,2,3]", 3, true, {1, 2, 3}, ""},
      {R"({"a":1})", 1, false, {1, std::nullopt, std::nullopt}, ""},
      {"[1,2]", 1, false, {1, 2, std::nullopt}, ""},
      {R"({"a":1,"c":3})", 3, false, {}, "missing field `b`"},
      {R"({"a":1,"c":3})", 2, true, {}, "missing field `b`"},
      {"[1,2]", 3, false, {}, "a sample array must hold 3 values"},
      {"[1,2,3,4]", 3, true, {}, "a sample array must hold exactly 3 values"},
      {"[]", 1, false, {}, "a sample array must hold 3 values"},
      {R"("a")", 3, false, {}, "a sample must be a JSON object or array"},
      {"null", 0, true, {}, "a sample must be a JSON object or array"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    // Kept in a named local because the fields read from it are pointers, which are followed
    // further down.
    const nlohmann::ordered_json value = ordered_copy(*strict_json(each.text));
    const auto fields =
        object_or_array_fields(value, keys, code, {.what = "a sample", .exact_size = each.exact_size}, each.required);
    if (!each.failure.empty()) {
      ASSERT_FALSE(fields.has_value());
      EXPECT_EQ(fields.error(), Error(std::string(code), each.failure));
      continue;
    }
    ASSERT_TRUE(fields.has_value());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A null pointer marks an absent field and is mapped to nullopt, to match the table.
      const auto* field = (*fields)[i];
      EXPECT_EQ(field == nullptr ? std::nullopt : std::optional<int>(field->get<int>()), each.values[i]) << keys[i];
    }
  }
}

TEST(JsonFields, UnsignedReadsRefuseNegativesFractionsAndOverflow) {
  // The loop below picks from these by index: 256 is one above the bound, -1 is negative, 1.0 is a
  // float although its value is whole, and the last is 2^64, which no 64-bit integer holds. Index
  // 5 is 2^64 - 1, the largest that fits.
  const Json values = *strict_json(R"([0, 255, 256, -1, 1.0, 18446744073709551615, 18446744073709551616])");
  EXPECT_EQ(read_unsigned(values[0], "n", 255, code), 0u);
  EXPECT_EQ(read_unsigned(values[1], "n", 255, code), 255u);
  for (std::size_t i : {2u, 3u, 4u, 6u}) {
    const auto read = read_unsigned(values[i], "n", 255, code);
    ASSERT_FALSE(read) << values[i].dump();
    EXPECT_EQ(read.error().message(), "invalid value for `n`: expected an integer from 0 to 255");
  }
  // The bound is inclusive, as with 255 above, so the largest 64-bit value passes when it is
  // itself the bound.
  EXPECT_EQ(read_unsigned(values[5], "n", std::numeric_limits<std::uint64_t>::max(), code),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonFields, VariantsListTheAcceptedTexts) {
  EXPECT_EQ(read_variant(Json("green"), "colour", {"red", "green"}, colour_from_text, code), Colour::Green);
  // The converter decides what is accepted, while the listed names appear in the refusal in the
  // order given.
  EXPECT_EQ(read_variant(Json("Red"), "colour", {"red", "green"}, colour_from_text, code).error().message(),
            "unknown variant `Red` for `colour`, expected one of `red`, `green`");
  EXPECT_EQ(read_variant(Json(1), "colour", {"red", "green"}, colour_from_text, code).error().message(),
            "invalid type for `colour`: expected a string");
}

TEST(JsonFields, CompactTextReplacesBytesThatAreNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8 and is written as EF BF BD, the encoding of U+FFFD. Key a
  // comes first because the plain Json type keeps its object keys sorted.
  EXPECT_EQ(compact_text(Json{{"b", 1}, {"a", "x\xffy"}}), "{\"a\":\"x\xEF\xBF\xBDy\",\"b\":1}");
}

TEST(JsonFields, OrderedCopyKeepsByteOrderAndNumberKinds) {
  const Json value = *strict_json(R"({"b":[1,-2,2.5],"a":{"z":null,"y":false}})");
  const nlohmann::ordered_json copy = ordered_copy(value);
  // The ordered tree prints keys as they were inserted, so a before b here shows that the copy
  // inserted them in the sorted order of the source, not in that of the text.
  EXPECT_EQ(copy.dump(), R"({"a":{"y":false,"z":null},"b":[1,-2,2.5]})");
  EXPECT_TRUE(copy["b"][0].is_number_unsigned());
  // is_number_integer() is also true for unsigned numbers, so the second condition is what pins
  // the signed kind.
  EXPECT_TRUE(copy["b"][1].is_number_integer() && !copy["b"][1].is_number_unsigned());
  EXPECT_TRUE(copy["b"][2].is_number_float());
}

}  // namespace
}  // namespace orvane::base::json_fields
