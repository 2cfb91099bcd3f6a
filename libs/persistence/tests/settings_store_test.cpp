/*
 * Checks that preferences are replaced by compare and swap: a save gets the preferences the caller
 * last read and the ones to store, and goes through only if the row still equals the former and
 * the latter carry the next revision. The tests read through the store, then look at the raw row
 * to see what a save wrote or left alone. Further cases write unusual values straight into the
 * row, or let a child process hold the mutation lock.
 */
#include "orvane/persistence/state/storage_settings_store.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::state::settings {
namespace {

namespace sc = settings_contracts;
using testing::execute;
using testing::query;

class SettingsStoreTest : public testing::StorageTest {
protected:
  void SetUp() override {
    storage.emplace(open_storage());
    store.emplace(*storage);
  }
  // Goes around the store, so a test sees the exact revision and JSON text whatever the store
  // itself would make of them.
  std::vector<std::vector<std::string>> stored_row() {
    return query(*storage, "SELECT revision, overrides_json FROM desktop_preferences");
  }

  // Declared before the store that is built over it, so that it is destroyed after the store.
  std::optional<ManagedStorage> storage;
  std::optional<StorageSettingsStore> store;
};

TEST_F(SettingsStoreTest, ANewDatabaseReadsRevisionZeroWithoutOverrides) {
  EXPECT_EQ(store->read(), (sc::StoredPreferences{sc::UserOverrides{}, 0}));
}

TEST_F(SettingsStoreTest, SaveStoresTheNextRevisionAndItsCompactOverrides) {
  auto current = store->read();
  ASSERT_TRUE(current.has_value());
  // The caller sets the new revision itself: 0 was read, so 1 is saved.
  sc::StoredPreferences next{current->overrides, current->revision + 1};
  // Overrides that are not set are left out of the JSON, so a single key is stored. False is a
  // chosen value and is written.
  next.overrides.show_tray = false;
  ASSERT_TRUE(store->save(*current, next).has_value());
  EXPECT_EQ(stored_row(), (std::vector<std::vector<std::string>>{{"1", R"({"showTray":false})"}}));
  EXPECT_EQ(store->read(), next);
}

TEST_F(SettingsStoreTest, TwoSavesFromOneReadMakeTheSecondStale) {
  auto seen = store->read();
  ASSERT_TRUE(seen.has_value());
  // Both saves expect revision 0 and offer revision 1. Once the first is stored, the row no longer
  // equals what the second expects, so its theme cannot overwrite the first one.
  sc::StoredPreferences first{seen->overrides, 1};
  first.overrides.theme = sc::Theme::Dark;
  sc::StoredPreferences second{seen->overrides, 1};
  second.overrides.theme = sc::Theme::Light;
  // Two handles over one storage, as the desktop and the command line would hold.
  StorageSettingsStore other(*storage);
  ASSERT_TRUE(store->save(*seen, first).has_value());
  EXPECT_EQ(other.save(*seen, second), std::unexpected(sc::SettingsError::stale()));
  EXPECT_EQ(store->read(), first);
}

TEST_F(SettingsStoreTest, RefusesAnythingButTheNextRevisionAndWritesNothing) {
  auto seen = store->read();
  ASSERT_TRUE(seen.has_value());
  sc::StoredPreferences changed = *seen;
  changed.overrides.keep_running = false;
  // The stored revision is 0, so 0 stands still and 2 skips a step; only 1 would be the next.
  for (std::uint64_t revision : {std::uint64_t{0}, std::uint64_t{2}}) {
    changed.revision = revision;
    EXPECT_EQ(store->save(*seen, changed), std::unexpected(sc::SettingsError::stale()));
  }
  // The caller's expected overrides differ from the stored ones.
  sc::StoredPreferences wrong_expected = changed;
  // The loop left revision 2 in the copy. With 0 the number agrees with the row, so the refusal
  // below must come from keep_running, which the stored overrides do not hold.
  wrong_expected.revision = 0;
  EXPECT_EQ(store->save(wrong_expected, sc::StoredPreferences{changed.overrides, 1}),
            std::unexpected(sc::SettingsError::stale()));
  EXPECT_EQ(stored_row(), (std::vector<std::vector<std::string>>{{"0", "{}"}}));
}

TEST_F(SettingsStoreTest, ARevisionBeyondWhatTheDatabaseHoldsIsAFailedSave) {
  // This is the largest signed 64-bit integer and so the largest an SQLite column can hold. One
  // more still fits the unsigned revision and is the right next number, which is why the save ends
  // as failed and not as stale.
  execute(*storage, "UPDATE desktop_preferences SET revision = 9223372036854775807");
  auto seen = store->read();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->revision, 9223372036854775807u);
  EXPECT_EQ(store->save(*seen, sc::StoredPreferences{seen->overrides, seen->revision + 1}),
            std::unexpected(sc::SettingsError::save_failed()));
  EXPECT_EQ(stored_row(), (std::vector<std::vector<std::string>>{{"9223372036854775807", "{}"}}));
}

TEST_F(SettingsStoreTest, ArgumentsWrittenInEitherFormReadBack) {
  execute(*storage,
          R"(UPDATE desktop_preferences SET overrides_json = '{"agentInvocationArguments":{"codex":[["--model","m"],["--fast"],{"flag":"--q"}]}}')");
  auto read = store->read();
  ASSERT_TRUE(read.has_value());
  // The stored list mixes three shapes: a pair is a flag with its value, an array of one is a flag
  // alone, and an object may leave out the value.
  const std::vector<sc::AgentCliArgument> expected = {{"--model", "m"}, {"--fast", std::nullopt}, {"--q", std::nullopt}};
  EXPECT_EQ(read->overrides.agent_invocation_arguments, (sc::AgentInvocationArguments{{"codex", expected}}));
}

TEST_F(SettingsStoreTest, UnreadableStoredPreferencesFailReadAndSave) {
  // An unknown key makes the whole text unreadable instead of being skipped. Save has to read the
  // row before it can compare, so it reports the same error.
  execute(*storage, R"(UPDATE desktop_preferences SET overrides_json = '{"futureSetting":1}')");
  EXPECT_EQ(store->read(), std::unexpected(sc::SettingsError::read_failed()));
  EXPECT_EQ(store->save(sc::StoredPreferences{}, sc::StoredPreferences{{}, 1}),
            std::unexpected(sc::SettingsError::read_failed()));
  // A missing row is a failed read too, not a set of defaults.
  execute(*storage, "DELETE FROM desktop_preferences");
  EXPECT_EQ(store->read(), std::unexpected(sc::SettingsError::read_failed()));
}

TEST_F(SettingsStoreTest, AnotherProcessHoldingTheMutationLockMakesSaveBusy) {
  const auto ready = home.path() / "ready";
  testing::ChildProcess child({"hold-lock", root.string(), ready.string()});
  ASSERT_TRUE(child.started());
  // Without this wait the save could run before the child holds the lock, and would then succeed.
  ASSERT_TRUE(testing::wait_for_file(ready));
  EXPECT_EQ(store->save(sc::StoredPreferences{}, sc::StoredPreferences{{}, 1}),
            std::unexpected(sc::SettingsError::busy()));
  EXPECT_EQ(stored_row(), (std::vector<std::vector<std::string>>{{"0", "{}"}}));
  // Reading needs no mutation lock.
  EXPECT_TRUE(store->read().has_value());
}

}  // namespace
}  // namespace orvane::persistence::state::settings
