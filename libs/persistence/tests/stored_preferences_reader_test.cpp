/*
 * Pins how a stored preferences document is read into a set of overrides. The document may be an
 * object with named settings or an array that gives the same settings by position, and both forms
 * end in the same UserOverrides. Null mostly means that a setting was not chosen, but for the
 * default agent it is a choice of its own, and the lists of skill ids refuse it. Unknown keys,
 * repeated settings, wrong types and numbers out of range fail the whole document instead of being
 * skipped.
 */
#include <gtest/gtest.h>

#include "state/records/stored_preferences_reader.hpp"

namespace orvane::persistence::state::settings {
namespace {

namespace sc = settings_contracts;

// Reads a document that is expected to be valid. A failure is recorded with the document and the
// reader's message, and empty overrides are returned so the test can go on without touching a
// missing value. A test that expects empty overrides still fails in that case, through the check
// here.
sc::UserOverrides read_ok(std::string_view document) {
  auto read = read_stored_preferences(document);
  EXPECT_TRUE(read.has_value()) << document << ": " << (read ? "" : std::string(read.error().message()));
  return read ? *read : sc::UserOverrides{};
}

TEST(StoredPreferencesReaderTest, EmptyObjectAndArrayReadAsNoOverrides) {
  EXPECT_EQ(read_ok("{}"), sc::UserOverrides{});
  EXPECT_EQ(read_ok(" [] \n"), sc::UserOverrides{});
  // A null here leaves the setting as if its key were absent.
  EXPECT_EQ(read_ok(R"({"theme": null, "showTray": null, "agentInvocationArguments": null})"), sc::UserOverrides{});
}

TEST(StoredPreferencesReaderTest, ReadsEveryField) {
  // Covers the alternative spellings of a value too: a theme may be an object with its name as the
  // only key and null as the value, and an argument may be an object with a flag or an array of
  // one or two items.
  const auto overrides = read_ok(R"({
    "hiddenBuiltinSkillIds": ["b", "a", "a"], "seenBuiltinSkillIds": ["x"], "theme": {"dark": null},
    "language": "zh-CN", "showTray": false, "keepRunning": true, "hideOnLogin": true,
    "analyticsConsent": "granted", "sourceScanConcurrency": 255, "defaultInvocationAgentId": "codex",
    "agentInvocationArguments": {"codex": [{"flag": "--model", "value": "m"}, ["--fast"], ["--level", "2"],
                                           {"flag": "--quiet"}, ["--x", null]]},
    "agentInvocationConcurrency": 0})");
  // The repeated "a" collapses, since the ids are read into a set.
  EXPECT_EQ(overrides.hidden_built_in_skill_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(overrides.seen_builtin_skill_ids, (std::set<std::string>{"x"}));
  EXPECT_EQ(overrides.theme, sc::Theme::Dark);
  EXPECT_EQ(overrides.language, sc::Language::ZhCn);
  EXPECT_EQ(overrides.show_tray, false);
  EXPECT_EQ(overrides.keep_running, true);
  EXPECT_EQ(overrides.hide_on_login, true);
  EXPECT_EQ(overrides.analytics_consent, sc::AnalyticsConsent::Granted);
  // The largest value accepted; 256 is among the refused documents below.
  EXPECT_EQ(overrides.source_scan_concurrency, 255);
  // The outer optional tells whether the setting is present, the inner one whether it names an
  // agent.
  EXPECT_EQ(overrides.default_invocation_agent_id, std::optional<std::optional<std::string>>(std::string("codex")));
  EXPECT_EQ(overrides.agent_invocation_concurrency, 0);
  // Arguments keep their order in the document. A missing value and a null value both read as no
  // value, as "--quiet" and "--x" show.
  const std::vector<sc::AgentCliArgument> expected = {
      {"--model", "m"}, {"--fast", std::nullopt}, {"--level", "2"}, {"--quiet", std::nullopt}, {"--x", std::nullopt}};
  EXPECT_EQ(overrides.agent_invocation_arguments, (sc::AgentInvocationArguments{{"codex", expected}}));
}

// Null says that no agent was chosen on purpose: the outer optional is filled and the inner one is
// empty. Merging the two levels would make this the same as a document without the key.
TEST(StoredPreferencesReaderTest, NullDefaultAgentDiffersFromAbsent) {
  const auto chosen_none = read_ok(R"({"defaultInvocationAgentId": null})");
  ASSERT_TRUE(chosen_none.default_invocation_agent_id.has_value());
  EXPECT_FALSE(chosen_none.default_invocation_agent_id->has_value());
  EXPECT_NE(chosen_none, sc::UserOverrides{});
}

TEST(StoredPreferencesReaderTest, PositionalFormFillsFieldsInOrder) {
  // An array may stop early; the settings after the third place stay unset.
  const auto overrides = read_ok(R"([[], [], "dark"])");
  sc::UserOverrides expected;
  expected.theme = sc::Theme::Dark;
  EXPECT_EQ(overrides, expected);
  // All twelve places filled, in the order of the keys in the full object above: the 3 in ninth
  // place is the scan concurrency, the 4 in twelfth the invocation concurrency.
  const auto twelve = read_ok(R"([["h"], [], null, "en", true, null, null, null, 3, null, {}, 4])");
  EXPECT_EQ(twelve.hidden_built_in_skill_ids, (std::set<std::string>{"h"}));
  EXPECT_EQ(twelve.language, sc::Language::En);
  EXPECT_EQ(twelve.source_scan_concurrency, 3);
  // The null in tenth place is a choice of no agent, just as in the named form.
  EXPECT_EQ(twelve.default_invocation_agent_id, std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_EQ(twelve.agent_invocation_arguments, sc::AgentInvocationArguments{});
  EXPECT_EQ(twelve.agent_invocation_concurrency, 4);
}

TEST(StoredPreferencesReaderTest, RefusesMalformedDocuments) {
  // Some refusals are easy to lose in a change. The two spellings of the hidden skills key count
  // as one setting, so using both is a repeat. A first theme of null still counts as given. 1.0
  // and 1e2 are refused although they are whole numbers. An argument needs a flag and at most one
  // value, and the last array has thirteen places where twelve exist.
  const std::string_view refused[] = {
      "",
      "   ",
      R"({"theme": "dark")",
      R"("dark")",
      "null",
      "5",
      R"({"theme": "dark"} x)",
      R"({"futureSetting": true})",
      R"({"hiddenBuiltInSkillIds": [], "hiddenBuiltinSkillIds": []})",
      R"({"theme": "dark", "theme": "light"})",
      R"({"theme": null, "theme": "light"})",
      R"({"seenBuiltinSkillIds": null})",
      R"({"hiddenBuiltInSkillIds": "a"})",
      R"({"hiddenBuiltInSkillIds": [1]})",
      R"({"theme": "Dark"})",
      R"({"theme": {"dark": 1}})",
      R"({"language": "fr"})",
      R"({"showTray": "yes"})",
      R"({"sourceScanConcurrency": 256})",
      R"({"sourceScanConcurrency": -1})",
      R"({"sourceScanConcurrency": 1.0})",
      R"({"agentInvocationConcurrency": 1e2})",
      R"({"defaultInvocationAgentId": 3})",
      R"({"agentInvocationArguments": {"codex": [{"value": "v"}]}})",
      R"({"agentInvocationArguments": {"codex": [{"flag": "--a", "other": 1}]}})",
      R"({"agentInvocationArguments": {"codex": [[]]}})",
      R"({"agentInvocationArguments": {"codex": [["--a", "b", "c"]]}})",
      R"({"agentInvocationArguments": {"codex": "--a"}})",
      R"(["a"])",
      R"([[], [], null, null, null, null, null, null, null, null, null, null, null])",
  };
  for (auto document : refused) EXPECT_FALSE(read_stored_preferences(document).has_value()) << document;
}

TEST(StoredPreferencesReaderTest, AnUnknownKeyNamesItAndTheAcceptedKeys) {
  auto read = read_stored_preferences(R"({"futureSetting": true})");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("futureSetting"), std::string::npos);
  // The message lists accepted keys, so whoever wrote the wrong one can find the right spelling.
  EXPECT_NE(read.error().message().find("hiddenBuiltinSkillIds"), std::string::npos);
  auto duplicate = read_stored_preferences(R"({"hiddenBuiltinSkillIds": [], "hiddenBuiltInSkillIds": []})");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_NE(duplicate.error().message().find("duplicate field `hiddenBuiltInSkillIds`"), std::string::npos);
}

}  // namespace
}  // namespace orvane::persistence::state::settings
