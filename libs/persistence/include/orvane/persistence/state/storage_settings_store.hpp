#pragma once
// The settings store over the state database: the one row of `desktop_preferences`.
//
// `save` is a compare-and-swap under the mutation lock and inside one BEGIN IMMEDIATE
// transaction, so the desktop program and the command-line program never overwrite each
// other's change unnoticed: a row that changed since the caller read it is "settings_stale".
// `read` takes only the connection lock. Shares the storage's connection; safe from any thread.

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings-contracts/settings_store.hpp"

namespace orvane::persistence::state::settings {

class StorageSettingsStore final : public settings_contracts::SettingsStore {
public:
  explicit StorageSettingsStore(ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<settings_contracts::StoredPreferences, settings_contracts::SettingsError> read() override;
  std::expected<void, settings_contracts::SettingsError> save(const settings_contracts::StoredPreferences& expected,
                                                              const settings_contracts::StoredPreferences& next) override;

private:
  ManagedStorage storage_;
};

}  // namespace orvane::persistence::state::settings
