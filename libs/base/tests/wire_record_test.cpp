#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/wire_json.hpp"
#include "orvane/base/wire_typescript.hpp"

namespace sample {

enum class Shade : std::uint8_t { Light, Dark };
constexpr auto wire_table(std::type_identity<Shade>) {
  return orvane::base::wire::enumeration<Shade>("Shade", {"light", "dark"});
}

struct Leaf {
  std::uint32_t size = 0;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
constexpr auto wire_table(std::type_identity<Leaf>) {
  return orvane::base::wire::record<Leaf>("Leaf", orvane::base::wire::field("size", &Leaf::size))
      .described("a leaf")
      .refusing_unknown_keys();
}

struct Tree {
  std::string tree_name;
  std::optional<std::string> note;
  std::optional<Shade> shade;
  bool evergreen = false;
  std::vector<Leaf> leaves;
  std::optional<Leaf> first;
  friend bool operator==(const Tree&, const Tree&) = default;
};
constexpr auto wire_table(std::type_identity<Tree>) {
  using orvane::base::wire::field;
  return orvane::base::wire::record<Tree>("Tree", field("zh-CN", &Tree::tree_name), field("note", &Tree::note),
                                          field("shade", &Tree::shade, orvane::base::wire::omitted),
                                          field("evergreen", &Tree::evergreen), field("leaves", &Tree::leaves),
                                          field("first", &Tree::first, orvane::base::wire::omitted));
}

// A derived count before the list it counts; the closed reader takes the count's key and passes it over.
struct Basket {
  std::vector<Leaf> leaves;
  friend bool operator==(const Basket&, const Basket&) = default;
};
constexpr auto wire_table(std::type_identity<Basket>) {
  return orvane::base::wire::record<Basket>(
             "Basket",
             orvane::base::wire::derived<Basket, std::uint64_t>(
                 "count", [](const Basket& basket) -> std::uint64_t { return basket.leaves.size(); }),
             orvane::base::wire::field("leaves", &Basket::leaves))
      .refusing_unknown_keys();
}

}  // namespace sample

namespace orvane::base {
namespace {

TEST(WireRecord, WritesKeysInTableOrderAndReadsThemBack) {
  sample::Tree tree{"oak", std::nullopt, sample::Shade::Dark, true, {{1}, {2}}, std::nullopt};
  nlohmann::ordered_json json = wire::write(tree);
  EXPECT_EQ(json.dump(), R"({"zh-CN":"oak","note":null,"shade":"dark","evergreen":true,"leaves":[{"size":1},{"size":2}]})");
  auto read = wire::read<sample::Tree>(nlohmann::json::parse(json.dump()), "bad_tree");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, tree);
}

TEST(WireRecord, DerivedFieldIsWrittenFromTheRecordAndNeverRead) {
  sample::Basket basket{{{1}, {2}}};
  EXPECT_EQ(wire::write(basket).dump(), R"({"count":2,"leaves":[{"size":1},{"size":2}]})");
  auto read = wire::read<sample::Basket>(nlohmann::json::parse(R"({"count":7,"leaves":[{"size":1},{"size":2}]})"), "bad");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, basket);
  EXPECT_EQ(wire::typescript_declaration<sample::Basket>(), "export interface Basket {\n  count: number;\n  leaves: Leaf[];\n}\n");
}

TEST(WireRecord, ReaderNamesTheKeyAtFault) {
  struct Case {
    std::string_view document;
    std::string_view message;
  };
  const Case cases[] = {
      {R"([])", "Tree must be a JSON object"},
      {R"({"note":null,"evergreen":true,"leaves":[]})", "missing field `zh-CN`"},
      {R"({"zh-CN":1,"evergreen":true,"leaves":[]})", "invalid type for `zh-CN`: expected a string"},
      {R"({"zh-CN":"a","shade":"grey","evergreen":true,"leaves":[]})",
       "unknown variant `grey` for `shade`, expected one of `light`, `dark`"},
      {R"({"zh-CN":"a","evergreen":true,"leaves":[{"size":-1}]})",
       "invalid value for `size`: expected an integer from 0 to 4294967295"},
      {R"({"zh-CN":"a","evergreen":true,"leaves":[],"first":{"size":1,"colour":2}})", "unknown field `colour`"},
      {R"({"zh-CN":"a","evergreen":true,"leaves":[],"first":3})", "a leaf must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto read = wire::read<sample::Tree>(nlohmann::json::parse(c.document), "bad_tree");
    ASSERT_FALSE(read.has_value()) << c.document;
    EXPECT_EQ(read.error().code(), "bad_tree");
    EXPECT_EQ(read.error().message(), c.message) << c.document;
  }
}

TEST(WireRecord, TypeScriptFollowsTheWriter) {
  EXPECT_EQ(wire::typescript_declaration<sample::Shade>(), "export type Shade = \"light\" | \"dark\";\n");
  EXPECT_EQ(wire::typescript_declaration<sample::Tree>(),
            "export interface Tree {\n"
            "  \"zh-CN\": string;\n"
            "  note: string | null;\n"
            "  shade?: Shade;\n"
            "  evergreen: boolean;\n"
            "  leaves: Leaf[];\n"
            "  first?: Leaf;\n"
            "}\n");
}

}  // namespace
}  // namespace orvane::base
