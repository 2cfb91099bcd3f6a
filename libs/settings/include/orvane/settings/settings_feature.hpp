#pragma once
// The user's preferences as the runtime owns them: read from the settings store, turned into
// effective values, applied to the desktop through its platform hooks, and saved one change at
// a time against the revision that was read (the only conflict check between the two programs).
// A change that fails after the desktop was already changed puts the desktop back to the stored
// record, or reports "settings_reconcile_required" when that is impossible.
//
// One lock serialises `initialize`, `snapshot` and `change` in a process; `preferences` and
// `check_updates` take none. When a holder of the lock left it by an exception, the lock is
// poisoned and those three answer "settings_busy" from then on. Every failure is a
// `SettingsError`. Agent ids and arguments are checked by the caller before a change gets here;
// this checks only what the record itself requires (bounds 1..5, a non-blank agent id).

#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/settings-contracts/desktop_platform.hpp"
#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/settings-contracts/settings_change.hpp"
#include "orvane/settings-contracts/settings_error.hpp"
#include "orvane/settings-contracts/settings_store.hpp"
#include "orvane/settings/update_check.hpp"

namespace orvane::settings {

using settings_contracts::DesktopPlatform;
using settings_contracts::Preferences;
using settings_contracts::SettingsChange;
using settings_contracts::SettingsError;
using settings_contracts::SettingsSnapshot;

// The preferences with the platform's answer about the login item (or why it could not tell).
SettingsSnapshot snapshot_for(const Preferences& preferences, DesktopPlatform& platform);

class SettingsFeature {
public:
  template <class T>
  using Result = base::Result<T, SettingsError>;

  explicit SettingsFeature(std::shared_ptr<settings_contracts::SettingsStore> store) : store_(std::move(store)) {}

  // Publishes the close policy, applies and publishes the stored preferences; once, at start.
  Result<SettingsSnapshot> initialize(DesktopPlatform& platform);
  Result<Preferences> preferences() const;
  // Reads only: nothing is applied or published.
  Result<SettingsSnapshot> snapshot(DesktopPlatform& platform);
  // A stored setting is saved only when it changes the overrides (the platform is still
  // brought in line with the stored record); the login item lives only in the platform.
  Result<SettingsSnapshot> change(const SettingsChange& change, DesktopPlatform& platform);

  std::expected<UpdateCheckResult, UpdateCheckError> check_updates(std::string_view current_version,
                                                                   UpdateSource& source) const {
    return settings::check_updates(current_version, source);
  }

private:
  class Held;
  Result<Held> hold();
  Result<SettingsSnapshot> change_login(bool enabled, DesktopPlatform& platform);
  Result<SettingsSnapshot> change_stored(const SettingsChange& change, DesktopPlatform& platform);
  // Puts the platform back to the stored record after a failed apply or save.
  SettingsError reconcile(SettingsError failure, DesktopPlatform& platform);

  std::shared_ptr<settings_contracts::SettingsStore> store_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace orvane::settings
