// JSON documents merge member by member.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_value.hpp"
#include "merge_fixture.hpp"

namespace orvane::membership_sync {
namespace {

using namespace testing;
using Json = nlohmann::json;

constexpr auto kField = SnapshotConflictKind::Field;
// Every document in these tests sits at this one path, so the expected conflicts can all name it.
const std::string preferences_path = "settings/preferences.json";

struct JsonMerge {
  SnapshotFileTree tree;
  std::vector<SnapshotConflict> conflicts;
};

// Merges three versions of the preferences document, each as a tree with at most one file. A side
// given as nullopt becomes an empty tree, which stands for a document that doesn't exist there.
JsonMerge merge_documents(MergeTest& test, std::optional<std::string> base, std::optional<std::string> local,
                          std::optional<std::string> remote, bool executable = false) {
  auto tree = [&](const std::optional<std::string>& side) {
    return side ? SnapshotFileTree{{preferences_path, file(*side, executable)}} : SnapshotFileTree{};
  };
  auto merged = merge_candidate(tree(base), tree(local), tree(remote), test.merger);
  EXPECT_TRUE(merged) << merged.error();
  // A failed merge has already been reported by the EXPECT above. The empty result lets the
  // caller's own checks run without reading a missing value.
  if (!merged) return {};
  return {std::move(merged->tree), std::move(merged->conflicts)};
}

TEST(JsonValue, EqualityKeepsNumberRepresentations) {
  // An integer and a float are different here although nlohmann's own == calls them equal.
  // Treating them as equal would lose an edit that only changes how a number is written.
  EXPECT_FALSE(json_value::equal(Json(1), Json(1.0)));
  EXPECT_TRUE(json_value::equal(Json(1), Json(std::int64_t{1})));
  EXPECT_TRUE(json_value::equal(Json(1.5), Json(1.5)));
  // The two zeros are equal under ==, so the comparison has to tell their representations apart.
  EXPECT_FALSE(json_value::equal(Json(0.0), Json(-0.0)));
  EXPECT_FALSE(json_value::equal(Json::parse(R"({"a":[1,{"b":2}]})"), Json::parse(R"({"a":[1,{"b":2.0}]})")));
  EXPECT_TRUE(json_value::equal(Json::parse(R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})")));
  EXPECT_FALSE(json_value::equal(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":1})")));
  EXPECT_FALSE(json_value::equal(Json(nullptr), Json(false)));
}

TEST_F(MergeTest, DifferentMembersMergeToCanonicalText) {
  auto merged = merge_documents(*this, R"({"name": "alpha", "keep": true})",
                                R"({"name": "alpha", "keep": true, "local": 1})",
                                R"({"keep": true, "name": "alpha", "remote": {"x": 2}})", true);
  EXPECT_TRUE(merged.conflicts.empty());
  // Keys come out sorted, with an indent of two spaces and a final newline, whatever order the
  // sides used. The inputs were given the executable flag, while the expected file is built with
  // the helper's default.
  SnapshotFileTree expected{
      {preferences_path, file("{\n  \"keep\": true,\n  \"local\": 1,\n  \"name\": \"alpha\",\n  \"remote\": {\n    \"x\": 2\n  }\n}\n")}};
  EXPECT_EQ(merged.tree, expected);
}

TEST_F(MergeTest, DivergingMembersAreFieldConflicts) {
  struct Case {
    std::string name;
    std::optional<std::string> base, local, remote;
    // JSON Pointers in the order in which the conflicts must be reported. An empty pointer means
    // the whole document.
    std::vector<std::string> pointers;
    std::optional<std::string> merged;  // canonical text without the disputed members
  };
  // In "1 and 1.0 differ" the base is 1, local is 1.0 and remote is 2. If 1.0 counted as 1, local
  // would look untouched and 2 would win silently; instead /n is in dispute and left out. In the
  // key case, a slash is escaped as ~1 and a tilde as ~0. In the nested case only /o/p is
  // disputed, and q takes the remote 2 because local kept the base value.
  const std::vector<Case> cases{
      {"a top-level member", R"({"name": "a", "x": 1})", R"({"name": "b", "x": 1})", R"({"name": "c", "x": 1})",
       {"/name"}, "{\n  \"x\": 1\n}\n"},
      {"keys holding a slash and a tilde", R"({"a/b": 1, "a~b": 1})", R"({"a/b": 2, "a~b": 2})",
       R"({"a/b": 3, "a~b": 3})", {"/a~1b", "/a~0b"}, "{}\n"},
      {"nested member", R"({"o": {"p": 1, "q": 1}})", R"({"o": {"p": 2, "q": 1}})", R"({"o": {"p": 3, "q": 2}})",
       {"/o/p"}, "{\n  \"o\": {\n    \"q\": 2\n  }\n}\n"},
      {"1 and 1.0 differ", R"({"n": 1})", R"({"n": 1.0})", R"({"n": 2})", {"/n"}, "{}\n"},
      {"1 and 1.0 differ without a base", std::nullopt, R"({"n": 1.0})", R"({"n": 1})", {"/n"}, "{}\n"},
      {"added on both sides without a base", std::nullopt, R"({"name": "alpha", "l": 1})",
       R"({"name": "beta", "r": 1})", {"/name"}, "{\n  \"l\": 1,\n  \"r\": 1\n}\n"},
      {"removed on one side, edited on the other", R"({"m": 1})", R"({})", R"({"m": 2})", {"/m"}, "{}\n"},
      {"document removed on one side, edited on the other", R"({"m": 1})", std::nullopt, R"({"m": 2})", {""},
       std::nullopt},
      {"arrays below the top level are plain values", R"({"x": {"skills": [1]}})", R"({"x": {"skills": [1, 2]}})",
       R"({"x": {"skills": [1, 3]}})", {"/x/skills"}, "{\n  \"x\": {}\n}\n"},
      {"an array named otherwise", R"({"tags": [1]})", R"({"tags": [1, 2]})", R"({"tags": [3]})", {"/tags"},
       "{}\n"},
  };
  for (const Case& c : cases) {
    auto merged = merge_documents(*this, c.base, c.local, c.remote);
    std::vector<SnapshotConflict> expected;
    for (const auto& pointer : c.pointers) expected.push_back(conflict(preferences_path, pointer, kField));
    EXPECT_EQ(merged.conflicts, expected) << c.name;
    SnapshotFileTree tree;
    // Without canonical text the expected tree is empty: a dispute over the whole document leaves
    // no file at all.
    if (c.merged) tree[preferences_path] = file(*c.merged);
    EXPECT_EQ(merged.tree, tree) << c.name;
  }
}

TEST_F(MergeTest, SetArraysUniteSortedWithoutRepeats) {
  // Only these four top-level names are merged as sets; "tags", or "skills" one level down, is a
  // plain value and conflicts as a whole.
  for (std::string member : {"skills", "origins", "emptyDirectories", "ownerOnlyFiles"}) {
    auto doc = [&](std::string items) { return "{\"" + member + "\": " + items + "}"; };
    // "b" removed remotely stays removed; "a" kept by both; additions from both sides; the
    // objects sort by their compact text.
    auto merged = merge_documents(*this, doc(R"(["b", "a", {"k": 1}])"), doc(R"(["z", "b", "a", "c", "c", {"k": 1}])"),
                                  doc(R"(["a", {"k": 1}, "c", {"j": 2}, 10])"));
    EXPECT_TRUE(merged.conflicts.empty()) << member;
    auto value = nlohmann::json::parse(text(merged.tree[preferences_path].bytes));
    // The compact text of a string starts with a quote, that of a number with a digit and that of
    // an object with a brace, and they sort in that order. So "z" comes before 10, and {"j":2}
    // before {"k":1}. "c" was added on both sides, twice locally, and appears once.
    EXPECT_EQ(value[member], Json::parse(R"(["a", "c", "z", 10, {"j": 2}, {"k": 1}])")) << member;
  }
}

TEST_F(MergeTest, MergeValueReportsConflictsInKeyOrder) {
  std::vector<SnapshotConflict> conflicts;
  auto merged = merge_value("p.json", "", Json::parse(R"({"b": 1, "a": 1, "c": 1})"),
                            Json::parse(R"({"b": 2, "a": 2, "c": 1, "d": 1})"),
                            Json::parse(R"({"b": 3, "a": 3, "c": 5})"), conflicts);
  // The documents name b first, yet /a is reported first, because conflicts follow sorted keys.
  EXPECT_EQ(conflicts, (std::vector{conflict("p.json", "/a", kField), conflict("p.json", "/b", kField)}));
  ASSERT_TRUE(merged);
  // The disputed a and b are missing. c takes the remote 5, since local kept the base value 1, and
  // d comes from local alone.
  EXPECT_EQ(*merged, Json::parse(R"({"c": 5, "d": 1})"));
  conflicts.clear();
  // Local still equals the base and remote removed the value, so the removal wins without a
  // conflict and the result is empty.
  EXPECT_FALSE(merge_value("p.json", "/x", Json(1), Json(1), std::nullopt, conflicts));
  EXPECT_FALSE(merge_value("p.json", "/x", std::nullopt, std::nullopt, std::nullopt, conflicts));
  EXPECT_EQ(merge_value("p.json", "/x", std::nullopt, Json(1), std::nullopt, conflicts), Json(1));
  EXPECT_TRUE(conflicts.empty());
}

}  // namespace
}  // namespace orvane::membership_sync
