// The compact text written straight from a record is byte for byte the text of the sorted,
// printable copy that the program printed before (`value(record).dump()`).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "output.hpp"
#include "sorted_writer.hpp"

namespace orvane::cli {
namespace {

using nlohmann::ordered_json;

std::string written(const ordered_json& record) {
  std::string out;
  append_sorted_compact(record, out);
  return out;
}

ordered_json object(std::vector<std::pair<std::string, ordered_json>> members) {
  ordered_json out = ordered_json::object();
  for (auto& [key, member] : members) out[key] = std::move(member);
  return out;
}

TEST(SortedCompactWriter, WritesTheBytesOfTheSortedPrintableCopy) {
  const std::string not_utf8 = "caf\xc3(";  // a lead byte without its continuation
  const std::vector<std::pair<std::string, ordered_json>> cases = {
      {"scalars", ordered_json::array({nullptr, true, false, 0, -7, 18446744073709551615ull, 2.5, -0.0, 1e300, 0.1})},
      {"empty", ordered_json::array({ordered_json::object(), ordered_json::array(), ""})},
      {"keys out of order, nested",
       object({{"zeta", 1}, {"alpha", object({{"b", 2}, {"B", 3}, {"a", ordered_json::array({object({{"y", 1}, {"x", 2}})})}})},
               {"Zeta", nullptr}, {"_", "u"}, {"é", 1}, {"e", 2}})},
      {"escapes", ordered_json::array({"quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("nul \0 end", 9),
                                       "\x01\x1f\x7f", "snow \xe2\x98\x83 and \xf0\x9f\x98\x80"})},
      {"text not UTF-8", ordered_json::array({not_utf8, "\xff\xfe", "ok"})},
      {"a key not UTF-8", object({{not_utf8, 1}, {"b", 2}})},
      // Two keys that become the same printable text: the later one is kept, as in the copy.
      {"keys that meet", object({{"k\xff", 1}, {"k\xfe", 2}, {"a", 0}})},
      {"keys that meet, other order", object({{"k\xfe", 2}, {"k\xff", 1}})},
  };
  for (const auto& [name, record] : cases) EXPECT_EQ(written(record), value(record).dump()) << name;
}

TEST(SortedCompactWriter, AnAnswerOfARecordPrintsAsItsSortedValue) {
  const ordered_json record = object({{"b", ordered_json::array({object({{"d", 1}, {"c", "\xff"}})})}, {"a", true}});
  const Answer answer = Answer::of_record(record);
  EXPECT_EQ(answer.printed(), value(record));
  std::string compact;
  answer.append_compact(compact);
  EXPECT_EQ(compact, value(record).dump());

  const Answer plain(nlohmann::json{{"y", 1}, {"x", 2}});
  std::string text;
  plain.append_compact(text);
  EXPECT_EQ(text, R"({"x":2,"y":1})");
}

}  // namespace
}  // namespace orvane::cli
