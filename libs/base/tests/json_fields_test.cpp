#include <gtest/gtest.h>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"

namespace orvane::base::json_fields {
namespace {

constexpr std::string_view code = "invalid_record";

enum class Colour { Red, Green };

std::optional<Colour> colour_from_text(std::string_view text) {
  if (text == "red") return Colour::Red;
  if (text == "green") return Colour::Green;
  return std::nullopt;
}

TEST(JsonFields, RefusalsNameTheKeyAtFault) {
  const Json record = Json::parse(R"({"name":"n","count":3,"flag":true,"extra":null})");
  EXPECT_EQ(require_field(record, "missing", code).error(), Error(std::string(code), "missing field `missing`"));
  EXPECT_EQ(refuse_unknown_keys(record, {"name", "count", "flag"}, code).error().message(), "unknown field `extra`");
  EXPECT_TRUE(refuse_unknown_keys(record, {"name", "count", "flag", "extra"}, code));
  EXPECT_EQ(read_string(record["count"], "count", code).error().message(), "invalid type for `count`: expected a string");
  EXPECT_EQ(read_bool(record["name"], "name", code).error().message(), "invalid type for `name`: expected a boolean");
  EXPECT_EQ(require_object(Json::array(), "a record", code).error().message(), "a record must be a JSON object");
  EXPECT_EQ(require_string(record, "name", code), "n");
  EXPECT_EQ(require_string(record, "missing", code).error().message(), "missing field `missing`");
  EXPECT_EQ(require_string(record, "count", code).error().message(), "invalid type for `count`: expected a string");
  EXPECT_EQ(require_bool(record, "flag", code), true);
  EXPECT_EQ(require_bool(record, "name", code).error().message(), "invalid type for `name`: expected a boolean");
}

TEST(JsonFields, UnsignedReadsRefuseNegativesFractionsAndOverflow) {
  const Json values = *strict_json(R"([0, 255, 256, -1, 1.0, 18446744073709551615, 18446744073709551616])");
  EXPECT_EQ(read_unsigned(values[0], "n", 255, code), 0u);
  EXPECT_EQ(read_unsigned(values[1], "n", 255, code), 255u);
  for (std::size_t i : {2u, 3u, 4u, 6u}) {
    const auto read = read_unsigned(values[i], "n", 255, code);
    ASSERT_FALSE(read) << values[i].dump();
    EXPECT_EQ(read.error().message(), "invalid value for `n`: expected an integer from 0 to 255");
  }
  EXPECT_EQ(read_unsigned(values[5], "n", std::numeric_limits<std::uint64_t>::max(), code),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonFields, VariantsListTheAcceptedTexts) {
  EXPECT_EQ(read_variant(Json("green"), "colour", {"red", "green"}, colour_from_text, code), Colour::Green);
  EXPECT_EQ(read_variant(Json("Red"), "colour", {"red", "green"}, colour_from_text, code).error().message(),
            "unknown variant `Red` for `colour`, expected one of `red`, `green`");
  EXPECT_EQ(read_variant(Json(1), "colour", {"red", "green"}, colour_from_text, code).error().message(),
            "invalid type for `colour`: expected a string");
}

TEST(JsonFields, CompactTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(compact_text(Json{{"b", 1}, {"a", "x\xffy"}}), "{\"a\":\"x\xEF\xBF\xBDy\",\"b\":1}");
}

TEST(JsonFields, OrderedCopyKeepsByteOrderAndNumberKinds) {
  const Json value = *strict_json(R"({"b":[1,-2,2.5],"a":{"z":null,"y":false}})");
  const nlohmann::ordered_json copy = ordered_copy(value);
  EXPECT_EQ(copy.dump(), R"({"a":{"y":false,"z":null},"b":[1,-2,2.5]})");
  EXPECT_TRUE(copy["b"][0].is_number_unsigned());
  EXPECT_TRUE(copy["b"][1].is_number_integer() && !copy["b"][1].is_number_unsigned());
  EXPECT_TRUE(copy["b"][2].is_number_float());
}

}  // namespace
}  // namespace orvane::base::json_fields
