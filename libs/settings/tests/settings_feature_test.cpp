// The settings service over the real settings store of a temporary data directory, driving a
// desktop platform that records what it was told and fails when asked to.

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/storage_settings_store.hpp"
#include "orvane/settings/settings_feature.hpp"

namespace orvane::settings {
namespace {

namespace sc = settings_contracts;

// Stands in for the desktop: the flags and the failure counter steer its answers, and the vectors
// record the calls in order so that tests can compare whole histories.
class RecordingPlatform final : public sc::DesktopPlatform {
public:
  std::expected<bool, sc::SettingsError> login_enabled() override {
    if (login_unreadable) return std::unexpected(sc::SettingsError::system_unavailable());
    return login;
  }
  std::expected<void, sc::SettingsError> set_login_enabled(bool enabled) override {
    // With login_kept_off set, the call still reports success but changes nothing, like a system
    // that silently overrules the request. Only reading the value back reveals it.
    if (!login_kept_off) login = enabled;
    return {};
  }
  std::expected<void, sc::SettingsError> apply(const sc::Preferences& preferences) override {
    // Runs before the failure counter and before recording, so a hook can act between the
    // feature's read and its save, or throw out of apply altogether.
    if (before_apply) before_apply(preferences);
    if (failing_applies > 0) {
      // Each failure uses up one count: 1 fails the change's own apply but lets the one in
      // reconcile() succeed, while 2 fails both.
      --failing_applies;
      return std::unexpected(sc::SettingsError::system_unavailable());
    }
    // Only successful applies are recorded; a refused one leaves no entry.
    applied.push_back(preferences);
    return {};
  }
  void publish_window_close_policy(bool keep_running) override { close_policies.push_back(keep_running); }
  void publish_preferences(const sc::Preferences& preferences) override { published.push_back(preferences); }

  bool login = false;
  bool login_unreadable = false;
  bool login_kept_off = false;
  int failing_applies = 0;
  std::function<void(const sc::Preferences&)> before_apply;
  std::vector<sc::Preferences> applied;
  std::vector<sc::Preferences> published;
  std::vector<bool> close_policies;
};

// One program's view of the data directory: its own storage, store and feature.
struct Program {
  // value() throws if the storage cannot be opened, so a test does not go on with a half-built
  // program. The member order matters: store is built from storage, and feature from store.
  explicit Program(const std::filesystem::path& data)
      : storage(persistence::state::ManagedStorage::open_with_process(data, nullptr).value()),
        store(std::make_shared<persistence::state::settings::StorageSettingsStore>(storage)),
        feature(store) {}

  persistence::state::ManagedStorage storage;
  std::shared_ptr<persistence::state::settings::StorageSettingsStore> store;
  SettingsFeature feature;
};

class SettingsFeatureTest : public ::testing::Test {
protected:
  // Reads through the store and not the feature, so it shows what was really saved and works
  // whatever state the feature's lock is in.
  sc::StoredPreferences stored() { return program.store->read().value(); }

  // Declared before program, so it is destroyed after it and the directory outlives the storage
  // opened inside it.
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-settings-");
  Program program{home.path()};
  RecordingPlatform platform;
};

TEST_F(SettingsFeatureTest, InitializePublishesTheClosePolicyAppliesAndPublishesTheDefaults) {
  platform.login = true;
  auto snapshot = program.feature.initialize(platform);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code();
  const sc::Preferences defaults = sc::StoredPreferences{}.effective();
  EXPECT_EQ(*snapshot, (sc::SettingsSnapshot{defaults, true, std::nullopt}));
  // The true comes from keep_running in the defaults, since nothing has been stored yet.
  EXPECT_EQ(platform.close_policies, std::vector<bool>{true});
  EXPECT_EQ(platform.applied, std::vector<sc::Preferences>{defaults});
  EXPECT_EQ(platform.published, std::vector<sc::Preferences>{defaults});

  // Only the login half of the snapshot is lost; the preferences still arrive, with the error
  // beside them.
  platform.login_unreadable = true;
  EXPECT_EQ(program.feature.snapshot(platform),
            (sc::SettingsSnapshot{defaults, std::nullopt, sc::SettingsError::system_unavailable()}));
  EXPECT_EQ(platform.applied.size(), 1u) << "a snapshot applies nothing";
}

// Runs the cases in sequence over one store. Each accepted case has to differ from the value
// stored before it, because an unchanged value would save nothing and the revision would not rise
// by one.
TEST_F(SettingsFeatureTest, ConcurrenciesOutsideOneToFiveAreRefusedAndSaveNothing) {
  struct Case {
    sc::SettingsChange change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {sc::SourceScanConcurrencyChange{0}, false},      {sc::SourceScanConcurrencyChange{6}, false},
      {sc::AgentInvocationConcurrencyChange{0}, false}, {sc::AgentInvocationConcurrencyChange{6}, false},
      {sc::SourceScanConcurrencyChange{1}, true},       {sc::SourceScanConcurrencyChange{5}, true},
      {sc::AgentInvocationConcurrencyChange{1}, true},  {sc::AgentInvocationConcurrencyChange{3}, true},
  };
  for (const Case& c : cases) {
    const sc::StoredPreferences before = stored();
    // Lets a refused case show that the platform was not called either: the value is rejected
    // before apply.
    const auto applied = platform.applied.size();
    auto result = program.feature.change(c.change, platform);
    if (c.accepted) {
      ASSERT_TRUE(result.has_value()) << c.change.index();
      EXPECT_EQ(stored().revision, before.revision + 1);
      EXPECT_EQ(result->preferences, stored().effective());
    } else {
      EXPECT_EQ(result, std::unexpected(sc::SettingsError::invalid_value())) << c.change.index();
      EXPECT_EQ(stored(), before);
      EXPECT_EQ(platform.applied.size(), applied);
    }
  }
  // The last accepted value of each kind remains, so changing one setting has not disturbed the
  // other.
  EXPECT_EQ(stored().overrides.source_scan_concurrency, 5);
  EXPECT_EQ(stored().overrides.agent_invocation_concurrency, 3);
}

TEST_F(SettingsFeatureTest, AgentArgumentsNeedAnAgentIdAndAnEmptyListRemovesTheEntry) {
  // An id of blanks alone counts as missing, and the refusal leaves the revision at 0.
  EXPECT_EQ(program.feature.change(sc::AgentInvocationArgumentsChange{"  ", {{"--model", "m"}}}, platform),
            std::unexpected(sc::SettingsError::invalid_value()));
  EXPECT_EQ(stored().revision, 0u);

  ASSERT_TRUE(program.feature.change(sc::AgentInvocationArgumentsChange{"codex", {{"--model", "m"}}}, platform));
  EXPECT_EQ(stored().overrides.agent_invocation_arguments,
            (sc::AgentInvocationArguments{{"codex", {{"--model", "m"}}}}));
  // Removing the entry is itself a change and is saved, so the revision goes from 1 to 2.
  auto removed = program.feature.change(sc::AgentInvocationArgumentsChange{"codex", {}}, platform);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(stored().overrides.agent_invocation_arguments, sc::AgentInvocationArguments{});
  EXPECT_EQ(stored().revision, 2u);
  EXPECT_TRUE(removed->preferences.agent_invocation_arguments.empty());
}

TEST_F(SettingsFeatureTest, SettingTheValueAlreadyStoredSavesNothingButStillAppliesAndPublishes) {
  ASSERT_TRUE(program.feature.change(sc::ThemeChange{sc::Theme::Dark}, platform));
  EXPECT_EQ(stored().revision, 1u);
  // Forgets the first change, so the expectations below see only what the repeated one did.
  platform.applied.clear();
  platform.published.clear();

  auto again = program.feature.change(sc::ThemeChange{sc::Theme::Dark}, platform);
  ASSERT_TRUE(again.has_value());
  // Equal overrides skip the save, yet the platform is still told, which lets a repeated choice
  // bring a drifted desktop back in line.
  EXPECT_EQ(stored().revision, 1u);
  EXPECT_EQ(again->preferences.theme, sc::Theme::Dark);
  EXPECT_EQ(platform.applied, std::vector<sc::Preferences>{again->preferences});
  EXPECT_EQ(platform.published, std::vector<sc::Preferences>{again->preferences});
}

// Traces the race: this program reads revision 0 and applies, the other saves revision 1 from
// inside that apply, and this program's save from revision 0 is then refused as stale. reconcile()
// reads revision 1 and applies it.
TEST_F(SettingsFeatureTest, TheSecondOfTwoProgramsSavingFromOneRevisionIsStaleAndFollowsTheFirst) {
  Program other(home.path());
  RecordingPlatform other_platform;
  bool interleaved = false;
  // The other program saves after this one read revision 0 and before it saves.
  platform.before_apply = [&](const sc::Preferences&) {
    // apply is called a second time by reconcile(). The exchange lets only the first call start
    // the other change, so the other program saves exactly once.
    if (std::exchange(interleaved, true)) return;
    ASSERT_TRUE(other.feature.change(sc::ShowTrayChange{false}, other_platform));
  };

  EXPECT_EQ(program.feature.change(sc::KeepRunningChange{false}, platform),
            std::unexpected(sc::SettingsError::stale()));
  EXPECT_EQ(stored().revision, 1u);
  EXPECT_EQ(stored().overrides.show_tray, false);
  // The losing change left no trace in the store; it is not merged into the winner's record.
  EXPECT_EQ(stored().overrides.keep_running, std::nullopt);
  // The desktop was told keepRunning=false, then brought back to the stored record.
  ASSERT_EQ(platform.applied.size(), 2u);
  EXPECT_FALSE(platform.applied[0].keep_running);
  EXPECT_EQ(platform.applied[1], stored().effective());
  // One entry only: the refused preferences were applied but not published, and the single
  // publication comes from reconcile().
  EXPECT_EQ(platform.published, std::vector<sc::Preferences>{stored().effective()});
}

TEST_F(SettingsFeatureTest, AFailedApplyRestoresTheStoredRecordOrAsksForReconciliation) {
  // The change's own apply fails, so the save is skipped; the apply in reconcile() then succeeds,
  // and the caller gets the original error.
  platform.failing_applies = 1;
  EXPECT_EQ(program.feature.change(sc::ShowTrayChange{false}, platform),
            std::unexpected(sc::SettingsError::system_unavailable()));
  EXPECT_EQ(stored().revision, 0u);
  EXPECT_EQ(platform.applied, std::vector<sc::Preferences>{stored().effective()});

  // Now the apply in reconcile() fails too. The desktop's state is no longer known to match the
  // store, so reconcile_required replaces the original error.
  platform.failing_applies = 2;
  EXPECT_EQ(program.feature.change(sc::ShowTrayChange{false}, platform),
            std::unexpected(sc::SettingsError::reconcile_required()));
  EXPECT_EQ(stored().revision, 0u);
}

TEST_F(SettingsFeatureTest, AChangeKeepsWhatTheStoredDocumentHoldsInTheStoresOwnForms) {
  // Written by another build: the second name of the hidden set and a tagged enumeration value.
  {
    // The inner block ends the hold on the connection before the feature goes to the same store.
    auto held = program.storage.state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->connection().execute("UPDATE desktop_preferences SET revision = 7, overrides_json = "
                                           "'{\"hiddenBuiltinSkillIds\":[\"x\"],\"theme\":{\"dark\":null}}'"));
  }
  auto changed = program.feature.change(sc::ShowTrayChange{false}, platform);
  ASSERT_TRUE(changed.has_value()) << changed.error().code();
  // The new revision continues from the stored one, 7 + 1, and the theme comes through the change
  // of another setting.
  EXPECT_EQ(changed->preferences.revision, 8u);
  EXPECT_EQ(changed->preferences.theme, sc::Theme::Dark);
  // Both unusual forms are read into the ordinary fields, so saving the tray setting does not lose
  // them.
  EXPECT_EQ(stored().overrides.hidden_built_in_skill_ids, std::set<std::string>{"x"});
  EXPECT_EQ(stored().overrides.show_tray, false);
}

TEST_F(SettingsFeatureTest, TheLoginItemIsThePlatformsAndIsNeverStored) {
  auto enabled = program.feature.change(sc::LoginEnabledChange{true}, platform);
  ASSERT_TRUE(enabled.has_value());
  EXPECT_EQ(enabled->login_enabled, true);
  // Still 0 after a successful change: the login item does not pass through the store.
  EXPECT_EQ(stored().revision, 0u);

  platform.login = false;
  // The set call will report success while login stays false, so the read-back disagrees with the
  // requested true and the change fails.
  platform.login_kept_off = true;
  EXPECT_EQ(program.feature.change(sc::LoginEnabledChange{true}, platform),
            std::unexpected(sc::SettingsError::system_unavailable()));
}

TEST_F(SettingsFeatureTest, AnExceptionThroughTheLockLeavesTheFeatureBusy) {
  // The throw leaves apply while change() holds the lock, so unwinding destroys the Held object
  // and poisons the feature.
  platform.before_apply = [](const sc::Preferences&) { throw std::runtime_error("platform crashed"); };
  EXPECT_THROW((void)program.feature.change(sc::ThemeChange{sc::Theme::Light}, platform), std::runtime_error);
  // With the hook gone nothing throws any more, so the busy answers below can come only from the
  // poisoned lock.
  platform.before_apply = nullptr;
  EXPECT_EQ(program.feature.change(sc::ThemeChange{sc::Theme::Light}, platform),
            std::unexpected(sc::SettingsError::busy()));
  EXPECT_EQ(program.feature.snapshot(platform), std::unexpected(sc::SettingsError::busy()));
  EXPECT_TRUE(program.feature.preferences().has_value()) << "reading takes no lock";
}

}  // namespace
}  // namespace orvane::settings
