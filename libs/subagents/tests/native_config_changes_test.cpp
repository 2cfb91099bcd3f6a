/*
 * Checks how native_config_changes turns pairs of old and new installations into a sorted list of
 * changes, one for each place. A place is a file path together with a key path inside that file,
 * and the key path is empty for a whole text file. The helpers build installations from literals,
 * and code_of reduces a result to its error code or "ok", so the refusal cases fit on one line
 * each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/subagents/native_config_changes.hpp"

using namespace orvane::subagents;
using nlohmann::ordered_json;

namespace {

NativeConfigFile text_file(const std::string& path, const std::string& text) {
  return {path, {NativeConfigContent::Text{text}}};
}

NativeConfigFile json_entry(const std::string& path, std::vector<std::string> keys, ordered_json value) {
  return {path, {NativeConfigContent::JsonEntry{std::move(keys), std::move(value)}}};
}

// Agent and revision are fixed, since the cases differ only in subagent, home and files.
SubagentInstallation installation(const std::string& subagent_id, const std::string& home,
                                  std::vector<NativeConfigFile> files) {
  return {subagent_id, "openclaw", 1, home, std::move(files)};
}

// One JSON file in which several subagents own members, so a path alone does not identify a place.
const std::string shared = "/home/u/.openclaw/openclaw.json";

std::string code_of(const std::vector<SubagentInstallationChange>& changes) {
  auto result = native_config_changes(changes);
  return result ? "ok" : std::string(result.error().code());
}

}  // namespace

TEST(NativeConfigChanges, PairsOldAndNewContentsByPlace) {
  // No pairs is a success with an empty list, not an error.
  EXPECT_TRUE(native_config_changes({})->empty());

  // An uninstall of a text file and a JSON member: two changes, nothing after.
  const auto removed = installation("s", "/home/u", {text_file("/home/u/.x/agents/s.md", "role"),
                                                     json_entry(shared, {"agents", "s"}, {{"id", "s"}})});
  auto uninstall = native_config_changes({{removed, std::nullopt}});
  ASSERT_TRUE(uninstall.has_value());
  ASSERT_EQ(uninstall->size(), 2u);
  EXPECT_EQ((*uninstall)[0].path, shared);  // ".openclaw" sorts before ".x"
  // The result follows the sort order, not the order in the installation: the JSON member was
  // listed second, as files[1], and comes out first.
  EXPECT_EQ((*uninstall)[0].before, removed.files[1].content);
  EXPECT_EQ((*uninstall)[1].before, removed.files[0].content);
  for (const auto& change : *uninstall) {
    EXPECT_EQ(change.home_path, "/home/u");
    EXPECT_FALSE(change.after.has_value());
    // Only the before side is filled for an uninstall; the observed text is left empty here.
    EXPECT_FALSE(change.observed.has_value());
  }

  // A reinstall of the same text keeps the place with equal sides.
  const auto same = installation("s", "/home/u", {text_file("/home/u/.x/agents/s.md", "role")});
  // Equal content does not drop the place: one change still comes back, so a caller can see that
  // the place is claimed.
  auto reinstall = native_config_changes({{same, same}});
  ASSERT_TRUE(reinstall.has_value());
  ASSERT_EQ(reinstall->size(), 1u);
  EXPECT_EQ((*reinstall)[0].before, (*reinstall)[0].after);
}

TEST(NativeConfigChanges, OrdersByPathComponentsThenKeyPath) {
  const auto first = installation("s", "/home/u", {json_entry(shared, {"agents", "b"}, 1),
                                                   text_file("/home/u/a-b/f", "dash")});
  // The key path {"agents"} and the longer {"agents", "a"} count as two places, so holding both is
  // accepted and the shorter one sorts first.
  const auto second = installation("t", "/home/u", {json_entry(shared, {"agents"}, 2),
                                                    json_entry(shared, {"agents", "a"}, 3),
                                                    text_file("/home/u/a/b", "slash")});
  // The two installations are mixed in the result: in the shared file the member "b" of the first
  // one comes after both entries of the second. Subagent ids and the order of the pairs play no
  // part.
  auto changes = native_config_changes({{std::nullopt, first}, {std::nullopt, second}});
  ASSERT_TRUE(changes.has_value());
  std::vector<std::pair<std::string, std::vector<std::string>>> order;
  for (const auto& change : *changes) order.push_back({change.path.string(), change.after->key_path()});
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {shared, {"agents"}}, {shared, {"agents", "a"}}, {shared, {"agents", "b"}},
      // By components "a" comes before "a-b", although '-' sorts before '/' as a byte.
      {"/home/u/a/b", {}}, {"/home/u/a-b/f", {}}};
  EXPECT_EQ(order, expected);
}

TEST(NativeConfigChanges, RefusesOnePlaceClaimedTwice) {
  const auto text = installation("s", "/home/u", {text_file(shared, "whole")});
  // An entry without keys stands for the whole file, so it has the same empty key path as the text
  // content above and clashes with it.
  const auto empty_keys = installation("t", "/home/u", {json_entry(shared, {}, nullptr)});
  const auto member = installation("t", "/home/u", {json_entry(shared, {"agents", "t"}, 1)});
  const auto same_member = installation("u", "/home/u", {json_entry(shared, {"agents", "t"}, 2)});
  // One installation can clash with itself by naming the same file twice.
  const auto twice = installation("s", "/home/u", {text_file(shared, "a"), text_file(shared, "b")});
  const auto other_home = installation("t", "/home/v", {json_entry(shared, {"agents", "t"}, 1)});
  const auto other_home_key = installation("t", "/home/v", {json_entry(shared, {"agents", "v"}, 1)});

  // Both new sides claim {"agents", "t"} in one file. The subagents and the values 1 and 2 differ,
  // but the place is what counts.
  EXPECT_EQ(code_of({{std::nullopt, member}, {std::nullopt, same_member}}), "subagent_state_invalid");
  EXPECT_EQ(code_of({{std::nullopt, text}, {std::nullopt, empty_keys}}), "subagent_state_invalid");
  EXPECT_EQ(code_of({{std::nullopt, twice}}), "subagent_state_invalid");
  // One place from two homes, even on different sides.
  EXPECT_EQ(code_of({{member, std::nullopt}, {std::nullopt, other_home}}), "subagent_state_invalid");
  // The same place on both sides, and different places of one file from two homes, are fine.
  EXPECT_EQ(code_of({{member, same_member}}), "ok");
  // Homes "/home/u" and "/home/v" share the file, but the keys end in "t" and "v", so no single
  // place has two homes.
  EXPECT_EQ(code_of({{member, std::nullopt}, {std::nullopt, other_home_key}}), "ok");
}
