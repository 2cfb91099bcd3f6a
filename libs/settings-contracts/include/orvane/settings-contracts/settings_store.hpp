#pragma once
// Persistence port of the settings service: one record of revision and overrides.
// Implementations are shared handles called from any worker thread.

#include <expected>

#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/settings-contracts/settings_error.hpp"

namespace orvane::settings_contracts {

class SettingsStore {
public:
  virtual ~SettingsStore() = default;

  // The stored record; any failure to reach or parse it is "settings_read_failed".
  virtual std::expected<StoredPreferences, SettingsError> read() = 0;

  // Compare-and-swap: succeeds only when the stored record still equals `expected` (revision
  // and overrides) and `next.revision == expected.revision + 1`; then `next` is stored.
  // A changed record, a next revision that is not the successor, or an expected revision at the
  // largest 64-bit value is "settings_stale"; another process holding the mutation lock is
  // "settings_busy"; an unreadable stored record is "settings_read_failed"; anything else is
  // "settings_save_failed". On failure the stored record is unchanged.
  virtual std::expected<void, SettingsError> save(const StoredPreferences& expected,
                                                  const StoredPreferences& next) = 0;
};

}  // namespace orvane::settings_contracts
