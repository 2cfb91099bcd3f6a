/*
 * Reads, applies and changes the stored preferences while keeping the store and the desktop
 * platform in step. The operations that need exclusion take the lock through hold() first, then
 * read the store afresh, so no preferences are cached between calls. A stored change goes to the
 * platform, then to the store, and is published last; if either of the first two steps fails,
 * reconcile() puts the stored record back on the platform. The login item takes a separate path
 * that saves nothing.
 */
#include "orvane/settings/settings_feature.hpp"

#include <exception>
#include <limits>
#include <variant>

#include "orvane/base/try.hpp"

namespace orvane::settings {

using settings_contracts::StoredPreferences;

// The held lock. Leaving its scope by an exception poisons the feature's lock.
class SettingsFeature::Held {
public:
  explicit Held(SettingsFeature& feature)
      : lock_(feature.mutex_), poisoned_(&feature.poisoned_), exceptions_(std::uncaught_exceptions()) {}
  // hold() moves the lock into its result. The moved-from unique_lock owns nothing, so destroying
  // the source object cannot poison the feature.
  Held(Held&& other) noexcept = default;
  Held& operator=(Held&&) = delete;
  ~Held() {
    // Comparing with the count taken at construction ignores exceptions that were already in
    // flight. This body runs before lock_ is released, so the flag is written under the mutex.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) *poisoned_ = true;
  }

private:
  std::unique_lock<std::mutex> lock_;
  bool* poisoned_;
  int exceptions_;
};

SettingsSnapshot snapshot_for(const Preferences& preferences, DesktopPlatform& platform) {
  SettingsSnapshot snapshot{preferences, std::nullopt, std::nullopt};
  // An unreadable login item does not fail the snapshot; its error travels beside the preferences.
  if (auto enabled = platform.login_enabled()) {
    snapshot.login_enabled = *enabled;
  } else {
    snapshot.login_error = enabled.error();
  }
  return snapshot;
}

auto SettingsFeature::hold() -> Result<Held> {
  Held held(*this);
  // Checked under the mutex. hold() does not clear the flag, so a poisoned feature keeps answering
  // busy.
  if (poisoned_) return std::unexpected(SettingsError::busy());
  return held;
}

auto SettingsFeature::initialize(DesktopPlatform& platform) -> Result<SettingsSnapshot> {
  ORVANE_TRY(held, hold());
  ORVANE_TRY(stored, store_->read());
  const Preferences effective = stored->effective();
  // Comes before apply, so the close policy is published even when apply fails and the preferences
  // are not.
  platform.publish_window_close_policy(effective.keep_running);
  ORVANE_TRY_VOID(platform.apply(effective));
  platform.publish_preferences(effective);
  return snapshot_for(effective, platform);
}

auto SettingsFeature::preferences() const -> Result<Preferences> {
  ORVANE_TRY(stored, store_->read());
  return stored->effective();
}

auto SettingsFeature::snapshot(DesktopPlatform& platform) -> Result<SettingsSnapshot> {
  ORVANE_TRY(held, hold());
  ORVANE_TRY(stored, store_->read());
  return snapshot_for(stored->effective(), platform);
}

auto SettingsFeature::change(const SettingsChange& change, DesktopPlatform& platform) -> Result<SettingsSnapshot> {
  ORVANE_TRY(held, hold());
  if (const auto* login = std::get_if<settings_contracts::LoginEnabledChange>(&change)) {
    return change_login(login->value, platform);
  }
  return change_stored(change, platform);
}

auto SettingsFeature::change_login(bool enabled, DesktopPlatform& platform) -> Result<SettingsSnapshot> {
  ORVANE_TRY_VOID(platform.set_login_enabled(enabled));
  ORVANE_TRY(stored, store_->read());
  const Preferences effective = stored->effective();
  // The operating system may keep its own mind (a policy, a missing autostart folder).
  const auto now = platform.login_enabled();
  // A successful set call proves nothing, so the value is read back; a mismatch or a failed read
  // becomes an error.
  if (!now || *now != enabled) return std::unexpected(SettingsError::system_unavailable());
  return SettingsSnapshot{effective, enabled, std::nullopt};
}

auto SettingsFeature::change_stored(const SettingsChange& change, DesktopPlatform& platform)
    -> Result<SettingsSnapshot> {
  ORVANE_TRY(stored, store_->read());
  const Preferences current = stored->effective();
  ORVANE_TRY(overrides, settings_contracts::apply_change(stored->overrides, change));

  if (*overrides == stored->overrides) {
    ORVANE_TRY_VOID(platform.apply(current));
    platform.publish_preferences(current);
    return snapshot_for(current, platform);
  }

  // Checked before the platform is touched, because revision + 1 would wrap to 0.
  if (stored->revision == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(SettingsError::save_failed());
  }
  const StoredPreferences next{std::move(*overrides), stored->revision + 1};
  const Preferences effective = next.effective();

  auto done = platform.apply(effective);
  // Passing the record read earlier lets the store refuse the save as stale if another program has
  // saved since.
  if (done) done = store_->save(*stored, next);
  if (!done) return std::unexpected(reconcile(done.error(), platform));
  platform.publish_preferences(effective);
  return snapshot_for(effective, platform);
}

SettingsError SettingsFeature::reconcile(SettingsError failure, DesktopPlatform& platform) {
  // Read again rather than reusing the caller's copy, since a stale save means the record has
  // moved on. The original failure is returned only when the platform could be brought back to
  // this record.
  const auto stored = store_->read();
  if (!stored) return SettingsError::reconcile_required();
  const Preferences effective = stored->effective();
  if (!platform.apply(effective)) return SettingsError::reconcile_required();
  platform.publish_preferences(effective);
  return failure;
}

}  // namespace orvane::settings
