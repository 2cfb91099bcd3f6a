/*
 * Pins the JSON texts of settings, what the readers accept and refuse, the effective preferences
 * and the rules of apply_change. Written JSON is mostly compared as whole text, so key order
 * counts as much as the values. The reader tests run over tables of texts and print the entry that
 * failed. Changes pass through two stages, tested apart: reading checks the shape, applying checks
 * the bounds and blank ids.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/settings-contracts/settings_change.hpp"
#include "orvane/settings-contracts/settings_json.hpp"

namespace orvane::settings_contracts {
namespace {

// Holds the full set of defaults in one text, so a changed default, a renamed key or a different
// key order fails here.
TEST(EffectivePreferences, EmptyOverridesGiveTheDefaults) {
  StoredPreferences stored;
  EXPECT_EQ(to_json(stored.effective()).dump(),
            R"({"revision":0,"theme":"system","language":"system","showTray":true,"keepRunning":true,)"
            R"("hideOnLogin":false,"analyticsConsent":"undecided","sourceScanConcurrency":5,)"
            R"("defaultInvocationAgentId":null,"agentInvocationArguments":{},"agentInvocationConcurrency":5})");
}

// Stored values are neither clamped nor checked on the way to the effective ones, so 9 comes out
// as 9. The bounds guard changes, not records already stored.
TEST(EffectivePreferences, StoredValuesAreTakenAsTheyAre) {
  StoredPreferences stored;
  stored.revision = 7;
  stored.overrides.source_scan_concurrency = 9;  // outside 1..5, still taken
  stored.overrides.default_invocation_agent_id.emplace(std::nullopt);
  stored.overrides.language = Language::ZhCn;
  auto effective = stored.effective();
  EXPECT_EQ(effective.revision, 7u);
  EXPECT_EQ(effective.source_scan_concurrency, 9);
  EXPECT_EQ(effective.default_invocation_agent_id, std::nullopt);
  EXPECT_EQ(effective.language, Language::ZhCn);
}

// The fields are set in the reverse of the expected key order, which shows that the order comes
// from the writer. The ids "b" and "a" come out sorted because they are held in a std::set.
TEST(UserOverridesJson, WritesOnlyWhatIsOverriddenInOrder) {
  UserOverrides overrides;
  EXPECT_EQ(write_user_overrides(overrides), "{}");
  overrides.agent_invocation_concurrency = 2;
  overrides.agent_invocation_arguments = AgentInvocationArguments{{"codex", {{"--model", "o3"}, {"-q", std::nullopt}}}};
  overrides.default_invocation_agent_id.emplace(std::nullopt);
  overrides.theme = Theme::Dark;
  overrides.seen_builtin_skill_ids = {"b", "a"};
  overrides.hidden_built_in_skill_ids = {"x"};
  EXPECT_EQ(write_user_overrides(overrides),
            R"({"hiddenBuiltInSkillIds":["x"],"seenBuiltinSkillIds":["a","b"],"theme":"dark",)"
            R"("defaultInvocationAgentId":null,"agentInvocationArguments":{"codex":[{"flag":"--model","value":"o3"},)"
            R"({"flag":"-q"}]},"agentInvocationConcurrency":2})");
  // The round trip covers the states that are easily lost: the null default agent and the flag
  // without a value.
  auto back = read_user_overrides(write_user_overrides(overrides));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, overrides);
}

// For theme and showTray a null reads like a missing key. For the default agent it is kept as an
// override, present on the outside and empty inside.
TEST(UserOverridesJson, NullAndAbsentDifferOnlyForTheDefaultAgent) {
  auto with_null = read_user_overrides(R"({"defaultInvocationAgentId":null,"theme":null,"showTray":null})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_TRUE(with_null->default_invocation_agent_id.has_value());
  EXPECT_FALSE(with_null->default_invocation_agent_id->has_value());
  EXPECT_FALSE(with_null->theme.has_value());
  EXPECT_FALSE(with_null->show_tray.has_value());
  auto absent = read_user_overrides("{}");
  ASSERT_TRUE(absent.has_value());
  // The records differ, yet the effective preferences are equal at the same revision, because the
  // default is no agent as well.
  EXPECT_NE(*absent, *with_null);
  EXPECT_EQ((StoredPreferences{*absent, 0}.effective()), (StoredPreferences{*with_null, 0}.effective()));
}

// The other spelling has a small "in" in "Builtin". It is accepted when read but never written, so
// a record changes to the first spelling the next time it is saved.
TEST(UserOverridesJson, SecondSpellingOfTheHiddenSetReadsAndIsWrittenWithTheFirst) {
  auto read = read_user_overrides(R"({"hiddenBuiltinSkillIds":["b","a","b"]})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->hidden_built_in_skill_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(write_user_overrides(*read), R"({"hiddenBuiltInSkillIds":["a","b"]})");
}

// Each text breaks one rule: both spellings at once, a repeated or unknown key, a wrong type or
// case, a number outside 0..255 or not whole, a null set, a bad argument, or a record that is not
// an object.
TEST(UserOverridesJson, RefusesMalformedRecords) {
  for (const char* text : {
           R"({"hiddenBuiltInSkillIds":[],"hiddenBuiltinSkillIds":[]})",
           R"({"theme":"dark","theme":"light"})",
           R"({"colour":"red"})",
           R"({"theme":"Dark"})",
           R"({"showTray":"yes"})",
           R"({"sourceScanConcurrency":256})",
           R"({"sourceScanConcurrency":-1})",
           R"({"agentInvocationConcurrency":1.5})",
           R"({"seenBuiltinSkillIds":null})",
           R"({"seenBuiltinSkillIds":[1]})",
           R"({"agentInvocationArguments":{"codex":[{"value":"x"}]}})",
           R"({"agentInvocationArguments":{"codex":[{"flag":"-a","extra":1}]}})",
           R"([])",
       }) {
    EXPECT_FALSE(read_user_overrides(text).has_value()) << text;
  }
  // Both ends of the 8-bit range are read although they lie outside 1..5, since the reader checks
  // only that the number fits.
  EXPECT_TRUE(read_user_overrides(R"({"sourceScanConcurrency":255,"agentInvocationConcurrency":0})").has_value());
}

// Covers each setting at least once, with the keys in either order and in the array form. A
// default agent that is missing and one that is null give the same change.
TEST(SettingsChangeReader, ReadsEverySettingInEitherForm) {
  struct Case {
    const char* text;
    SettingsChange expected;
  };
  const Case cases[] = {
      {R"({"setting":"theme","value":"light"})", ThemeChange{Theme::Light}},
      {R"({"value":"zh-CN","setting":"language"})", LanguageChange{Language::ZhCn}},
      {R"(["showTray",false])", ShowTrayChange{false}},
      {R"({"setting":"keepRunning","value":true})", KeepRunningChange{true}},
      {R"({"setting":"hideOnLogin","value":true})", HideOnLoginChange{true}},
      {R"({"setting":"analyticsConsent","value":"denied"})", AnalyticsConsentChange{AnalyticsConsent::Denied}},
      {R"({"setting":"sourceScanConcurrency","value":0})", SourceScanConcurrencyChange{0}},
      {R"({"setting":"defaultInvocationAgentId"})", DefaultInvocationAgentIdChange{}},
      {R"({"setting":"defaultInvocationAgentId","value":null})", DefaultInvocationAgentIdChange{}},
      {R"({"setting":"defaultInvocationAgentId","value":"codex"})", DefaultInvocationAgentIdChange{"codex"}},
      {R"({"setting":"agentInvocationArguments","value":{"agentId":"codex","arguments":[{"flag":"-v"}]}})",
       AgentInvocationArgumentsChange{"codex", {{"-v", std::nullopt}}}},
      {R"({"setting":"agentInvocationArguments","value":["codex",[]]})", AgentInvocationArgumentsChange{"codex", {}}},
      {R"({"setting":"agentInvocationConcurrency","value":255})", AgentInvocationConcurrencyChange{255}},
      {R"({"setting":"loginEnabled","value":true})", LoginEnabledChange{true}},
  };
  for (const auto& c : cases) {
    auto read = read_settings_change(c.text);
    // ASSERT and not EXPECT, because the next line dereferences the result, which must hold a
    // value.
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// {"setting":"theme"} is refused although the same shape is valid for the default agent. The entry
// with "setting" twice depends on the strict parser, and ["theme"] fails on the array length.
TEST(SettingsChangeReader, RefusesMalformedChanges) {
  for (const char* text : {
           R"({"value":"dark"})",
           R"({"setting":"colour","value":"red"})",
           R"({"setting":"theme"})",
           R"({"setting":"theme","value":1})",
           R"({"setting":"theme","value":"dark","extra":1})",
           R"({"setting":"theme","setting":"language","value":"en"})",
           R"({"setting":"sourceScanConcurrency","value":256})",
           R"({"setting":"agentInvocationArguments","value":{"agentId":"codex"}})",
           R"({"setting":"agentInvocationArguments","value":{"agentId":"codex","arguments":[],"x":1}})",
           R"(["theme"])",
           R"("theme")",
       }) {
    EXPECT_FALSE(read_settings_change(text).has_value()) << text;
  }
}

TEST(ApplyChange, ChecksTheConcurrencyBounds) {
  // 0 and 6 lie just outside the allowed 1..5, and 255 is the largest value the type holds.
  for (int value : {0, 6, 255}) {
    auto result = apply_change({}, SourceScanConcurrencyChange{static_cast<std::uint8_t>(value)});
    ASSERT_FALSE(result.has_value()) << value;
    EXPECT_EQ(result.error().code(), "settings_invalid_value");
    EXPECT_FALSE(apply_change({}, AgentInvocationConcurrencyChange{static_cast<std::uint8_t>(value)}).has_value());
  }
  // Both ends of the range are allowed.
  for (std::uint8_t value : {1, 5}) {
    auto result = apply_change({}, AgentInvocationConcurrencyChange{value});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->agent_invocation_concurrency, value);
  }
}

// An id of nothing but white space is refused, and that goes beyond ASCII: U+3000 is the
// ideographic space. The second case has an empty list, so a removal does not get around the
// check.
TEST(ApplyChange, AgentArgumentsReplaceRemoveAndRefuseBlankIds) {
  auto blank = apply_change({}, AgentInvocationArgumentsChange{"  ", {{"-v", std::nullopt}}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), SettingsError::invalid_value());
  EXPECT_FALSE(apply_change({}, AgentInvocationArgumentsChange{"\u3000", {}}).has_value());

  UserOverrides stored;
  auto added = apply_change(stored, AgentInvocationArgumentsChange{"codex", {{"-v", std::nullopt}}});
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->agent_invocation_arguments->at("codex").size(), 1u);
  // An empty list removes the agent's entry instead of storing an empty one. The map itself stays
  // present, so the setting still counts as overridden.
  auto removed = apply_change(*added, AgentInvocationArgumentsChange{"codex", {}});
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->agent_invocation_arguments->empty());
  // Removing from an absent map leaves an empty one, which is a change.
  auto from_absent = apply_change(stored, AgentInvocationArgumentsChange{"codex", {}});
  ASSERT_TRUE(from_absent.has_value());
  EXPECT_TRUE(from_absent->agent_invocation_arguments.has_value());
  EXPECT_NE(*from_absent, stored);
}

// Clearing the default agent has to reach the stored text as null; dropping the key would mean
// "not overridden".
TEST(ApplyChange, DefaultAgentNullIsStoredAsNullAndLoginIsNotStored) {
  auto cleared = apply_change({}, DefaultInvocationAgentIdChange{});
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(write_user_overrides(*cleared), R"({"defaultInvocationAgentId":null})");
  EXPECT_EQ((StoredPreferences{*cleared, 0}.effective().default_invocation_agent_id), std::nullopt);

  UserOverrides dark;
  dark.theme = Theme::Dark;
  EXPECT_EQ(apply_change(dark, ThemeChange{Theme::Dark}), dark);  // same value: nothing to save
  // The login item lives in the platform, so this change leaves the record equal to what it was.
  EXPECT_EQ(apply_change(dark, LoginEnabledChange{false}), dark);
}

// Covers the case where the platform could not tell: no login state, and an error in its place.
TEST(SettingsSnapshotJson, WritesLoginStateOrError) {
  SettingsSnapshot snapshot{StoredPreferences{}.effective(), std::nullopt, SettingsError::system_unavailable()};
  auto json = to_json(snapshot);
  EXPECT_TRUE(json["loginEnabled"].is_null());
  EXPECT_EQ(json["loginError"], "settings_system_unavailable");
  // Shows that insertion order is kept; with sorted keys, "loginEnabled" would come first.
  EXPECT_EQ(json.begin().key(), "preferences");
}

// These codes leave the program, for instance as `loginError` in a snapshot, so changing one
// breaks whoever compares against it.
TEST(SettingsErrorCodes, AreTheStableTexts) {
  EXPECT_EQ(SettingsError::read_failed().code(), "settings_read_failed");
  EXPECT_EQ(SettingsError::save_failed().code(), "settings_save_failed");
  EXPECT_EQ(SettingsError::busy().code(), "settings_busy");
  EXPECT_EQ(SettingsError::stale().code(), "settings_stale");
  EXPECT_EQ(SettingsError::system_unavailable().code(), "settings_system_unavailable");
  EXPECT_EQ(SettingsError::reconcile_required().code(), "settings_reconcile_required");
  EXPECT_EQ(SettingsError::invalid_value().code(), "settings_invalid_value");
}

}  // namespace
}  // namespace orvane::settings_contracts
