/*
 * Pins down JsonValue and OrderedJsonValue, holders that stand in for a library JSON value, for
 * instance as a record's field. The tests build, assign, compare, copy and move them, and look at
 * the held value through * and ->. Copies must share nothing with their source, and a holder that
 * was moved from must still be readable, as null.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/json_value.hpp"

namespace orvane::base {
namespace {

using Json = nlohmann::json;

// A record that holds the value as a field, the way the callers' records do.
struct Record {
  int version = 0;
  // Starts as an empty object, unlike a bare JsonValue, which is null; a default Record therefore
  // differs from one that holds null.
  JsonValue value = JsonValue::object();
  friend bool operator==(const Record&, const Record&) = default;
};

TEST(HeldJsonValue, ReadsBracedListsAndValuesAsTheLibraryDoes) {
  JsonValue value;
  EXPECT_TRUE(value->is_null());
  value = {{"k", 1}};
  EXPECT_EQ(*value, Json::parse(R"({"k":1})"));
  // A flat list whose first element is a string is an array; only a list of pairs, as above,
  // becomes an object.
  value = {"k", 1};
  EXPECT_EQ(*value, Json::parse(R"(["k",1])"));
  value = Json::array();
  EXPECT_TRUE(value->is_array());
  value = JsonValue();
  EXPECT_TRUE(value->is_null());
  // Indexing a null by key turns it into an object, so both levels come into being here.
  value["a"]["b"] = true;
  EXPECT_EQ(value, Json::parse(R"({"a":{"b":true}})"));

  const Record record{1, Json{{"depth", 3}, {"ratio", 0.5}}};
  EXPECT_EQ(record.value, Json::parse(R"({"depth":3,"ratio":0.5})"));
  EXPECT_EQ(Record{}.value, Json::object());
  EXPECT_NE(Record{}, (Record{.version = 0, .value = Json()}));
  EXPECT_EQ(Record{}, (Record{.version = 0, .value = Json::object()}));

  value = 1;
  EXPECT_EQ(value, 1);
  value = "text";
  EXPECT_EQ(value, "text");
  EXPECT_EQ(JsonValue(nullptr), nullptr);
  EXPECT_EQ(JsonValue(2.5), Json(2.5));

  // In a record's braced initialiser, as the library reads it.
  struct Member {
    std::string name;
    JsonValue token;
  };
  EXPECT_EQ((Member{"m", {{"version", 1}}}.token), Json::parse(R"({"version":1})"));
  EXPECT_EQ((Member{"m", {1, 2}}.token), Json::parse("[1,2]"));
  // Empty braces give null, not an empty object or array.
  EXPECT_TRUE((Member{"m", {}}.token->is_null()));

  OrderedJsonValue ordered;
  ordered = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(ordered->dump(), R"({"b":1,"a":2})");
}

TEST(HeldJsonValue, StandsWhereTheLibrarysValueIsTaken) {
  JsonValue value = Json{{"k", "v"}};
  const auto size = [](const Json& json) { return json.size(); };
  EXPECT_EQ(size(value), 1U);
  Json copy = value;
  std::optional<Json> maybe;
  maybe = value;
  EXPECT_EQ(copy, *value);
  EXPECT_EQ(maybe, *value);
  // Converting from an rvalue moves the held value out, where the conversions above copied it.
  Json taken = std::move(value);
  EXPECT_EQ(taken, copy);
  EXPECT_TRUE(value->is_null());  // NOLINT(bugprone-use-after-move)
}

TEST(HeldJsonValue, CopiesAreDeepAndAMovedFromValueIsNull) {
  JsonValue original = Json{{"list", {1, 2}}};
  JsonValue copy = original;
  // The change goes into a nested array, which would show up in the original if the copy were
  // shallow.
  copy["list"].push_back(3);
  EXPECT_EQ(*original, Json::parse(R"({"list":[1,2]})"));
  EXPECT_EQ(*copy, Json::parse(R"({"list":[1,2,3]})"));
  copy = original;
  EXPECT_EQ(copy, original);

  JsonValue moved = std::move(copy);
  EXPECT_EQ(moved, original);
  EXPECT_TRUE(copy->is_null());  // NOLINT(bugprone-use-after-move): the library's moved-from value is null
  copy = std::move(moved);
  EXPECT_TRUE(moved->is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(copy, original);

  Json plain = Json{{"x", "y"}};
  const JsonValue from_plain = std::move(plain);
  EXPECT_TRUE(plain.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(*from_plain, Json::parse(R"({"x":"y"})"));
}

}  // namespace
}  // namespace orvane::base
