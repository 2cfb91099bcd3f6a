// Extension, settings and built-in skill operations of a runtime over a real data directory.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

using runtime_testing::RuntimeTest;

// A desktop with no native settings of its own.
class QuietPlatform final : public settings_contracts::DesktopPlatform {
public:
  // Stays false even after set_login_enabled(true) reports success, because this class keeps no
  // state.
  std::expected<bool, settings_contracts::SettingsError> login_enabled() override { return false; }
  std::expected<void, settings_contracts::SettingsError> set_login_enabled(bool) override { return {}; }
  // Reports success for whatever preferences it is given, so an error seen in a settings test
  // comes from the runtime and not from the desktop side.
  std::expected<void, settings_contracts::SettingsError> apply(const settings_contracts::Preferences&) override {
    return {};
  }
  void publish_window_close_policy(bool) override {}
  void publish_preferences(const settings_contracts::Preferences&) override {}
};

// Each change passes the revision the caller last saw, and the answer carries the new one. The
// test disables an agent, checks that the running runtime keeps it, then reopens to see the change
// take effect.
TEST_F(RuntimeTest, ExtensionChangesAnswerTheExtensionsThisRuntimeLoaded) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  auto before = (*runtime)->extension_snapshot();
  ASSERT_TRUE(before.has_value()) << before.error().detail();
  EXPECT_EQ(before->active_ids, (*runtime)->active_extension_ids());

  // Hands over the revision from the snapshot. A successful change moves it by exactly one, so 7
  // would become 8, and the next caller must pass 8.
  auto disabled = (*runtime)->set_extension_enabled("agent.codex", false, before->revision);
  ASSERT_TRUE(disabled.has_value()) << disabled.error().detail();
  EXPECT_EQ(disabled->revision, before->revision + 1);
  EXPECT_EQ(disabled->active_ids, before->active_ids) << "the agent stays usable until the next open";
  // A value here means the agent was accepted: disabling its extension does not block it within
  // the runtime that had already loaded it.
  EXPECT_TRUE((*runtime)->reject_inactive_agent("codex").has_value());

  // Reuses the revision from before the disable, now one behind, so the change is refused although
  // the extension exists and the request is otherwise ordinary.
  auto stale = (*runtime)->set_extension_enabled("agent.codex", true, before->revision);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().stable_code(), "extension_stale_revision");
  EXPECT_EQ(stale.error().kind(), RuntimeError::Kind::Extension);

  (*runtime)->request_shutdown();
  // Passes the current revision on purpose. With the old one, a stale revision could explain the
  // refusal and the shutdown check would prove nothing.
  auto closing = (*runtime)->remove_extension("agent.codex", disabled->revision);
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().stable_code(), "runtime_closing");
  EXPECT_TRUE((*runtime)->extension_snapshot().has_value()) << "the snapshot is a query";
  // The runtime goes away before the data is opened again, since the set of active extensions is
  // settled at open.
  runtime->reset();

  auto reopened = open();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().detail();
  // Compares the whole list, so a second frozen agent would fail the test as well. The entry is
  // the agent id "codex", not the extension id "agent.codex".
  EXPECT_EQ((*reopened)->frozen_agent_ids(), std::vector<std::string>{"codex"});
  // The frozen agent is no configured agent any more, yet the library says where it went and why.
  auto skills = (*reopened)->skills_snapshot(std::nullopt);
  ASSERT_TRUE(skills.has_value()) << skills.error().detail();
  // Searches by the nested agent id through a projection. The result is an iterator, so the check
  // against end() has to stop the test before the lines below dereference it.
  const auto codex = std::ranges::find(skills->left_out_agents, std::string("codex"),
                                       [](const skills::model::LeftOutAgent& out) { return out.agent.id; });
  ASSERT_NE(codex, skills->left_out_agents.end());
  EXPECT_EQ(codex->code, "agent_extension_inactive");
  EXPECT_EQ(codex->message, "The Agent's extension agent.codex is disabled; skills linked for this Agent stay as they "
                            "are until it is enabled again");
  EXPECT_EQ(codex->agent.display_name, "Codex");
}

// Settings calls report their own error type, read through code() rather than stable_code(). One
// accepted change sets the baseline, and the refused one must leave both the preferences and their
// revision at that baseline.
TEST_F(RuntimeTest, SettingsOperationsAnswerSettingsErrors) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // One platform object is passed to each settings call and outlives all of them within the test.
  QuietPlatform platform;
  auto initialized = (*runtime)->initialize_settings(platform);
  ASSERT_TRUE(initialized.has_value()) << initialized.error().code();

  auto changed = (*runtime)->change_setting(settings_contracts::SourceScanConcurrencyChange{2}, platform);
  ASSERT_TRUE(changed.has_value()) << changed.error().code();
  EXPECT_EQ(changed->preferences.source_scan_concurrency, 2);

  // Arguments for an agent the invocation service does not know are refused before saving.
  auto refused = (*runtime)->change_setting(
      settings_contracts::AgentInvocationArgumentsChange{"no-such-agent", {{"--model", "x"}}}, platform);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "settings_invalid_value");
  auto snapshot = (*runtime)->settings_snapshot(platform);
  ASSERT_TRUE(snapshot.has_value());
  // Two checks together show nothing was saved: the rejected arguments are absent, and the
  // revision still equals the one returned by the accepted concurrency change.
  EXPECT_TRUE(snapshot->preferences.agent_invocation_arguments.empty());
  EXPECT_EQ(snapshot->preferences.revision, changed->preferences.revision);

  (*runtime)->request_shutdown();
  // The value differs from the stored 2, so this is a real change that shutdown turns away, while
  // reading the snapshot afterwards still works.
  auto closing = (*runtime)->change_setting(settings_contracts::SourceScanConcurrencyChange{3}, platform);
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().code(), "settings_busy") << "not runtime_closing";
  EXPECT_TRUE((*runtime)->settings_snapshot(platform).has_value());
}

// Starts from an empty list, plants one remembered entry in the database, then lists it, hides it,
// shows it again and finally tries two requests that must fail.
TEST_F(RuntimeTest, RememberedBuiltInSkillsAreListedAndCanBeHidden) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  auto plain = (*runtime)->skills_snapshot(std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error().detail();
  EXPECT_TRUE(plain->built_ins.empty()) << "this build's manifest is empty";

  // An UPDATE adds no row, so the bundled-skills source must already exist once the runtime is
  // open. Each quote inside the JSON reaches sql() with a backslash before it. The runtime stays
  // open, so the listing below has to pick up the stored row without a restart.
  sql("UPDATE sources SET metadata_json = '{\\\"version\\\":1,\\\"entries\\\":[{\\\"id\\\":\\\"helper\\\",\\\"name\\\":"
      "\\\"helper\\\",\\\"displayName\\\":\\\"Helper\\\",\\\"zhCn\\\":\\\"z\\\",\\\"en\\\":\\\"e\\\"}]}' WHERE "
      "provider_id = 'bundled-skills'");
  auto listed = (*runtime)->built_in_skills();
  ASSERT_TRUE(listed.has_value()) << listed.error().detail();
  ASSERT_EQ(listed->size(), 1u);
  const auto& helper = listed->front();
  EXPECT_EQ(helper.id, "helper");
  EXPECT_EQ(helper.descriptions.en, "e");
  EXPECT_TRUE(helper.source_missing) << "no member carries it";
  EXPECT_FALSE(helper.center_id.has_value());
  EXPECT_FALSE(helper.name_conflict);
  EXPECT_FALSE(helper.hidden);

  // Both calls answer with the full list after the change, which is why the flag can be read from
  // the first entry without listing again.
  auto hidden = (*runtime)->set_built_in_hidden("helper", true);
  ASSERT_TRUE(hidden.has_value()) << hidden.error().detail();
  ASSERT_EQ(hidden->size(), 1u) << "a hidden built-in stays listed";
  EXPECT_TRUE(hidden->front().hidden);
  auto shown = (*runtime)->set_built_in_hidden("helper", false);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(shown->front().hidden);

  auto unknown = (*runtime)->set_built_in_hidden("nope", true);
  ASSERT_FALSE(unknown.has_value());
  // "helper" is listed but has no source to install from, while "nope" is not listed at all. Both
  // cases end in the same error code and exit code.
  auto install = (*runtime)->install_built_in_skill("helper");
  ASSERT_FALSE(install.has_value());
  for (const auto& failed : {unknown.error(), install.error()}) {
    EXPECT_EQ(failed.stable_code(), "builtin_not_found");
    EXPECT_EQ(failed.exit_code(), 30);
  }
}

}  // namespace
}  // namespace orvane::bootstrap
