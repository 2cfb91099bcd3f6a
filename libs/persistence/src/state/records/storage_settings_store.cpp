/*
 * Reads and saves the preferences row with id 1, using its revision to detect a save based on old
 * data. A save takes the mutation guard, then the connection, then an immediate transaction, and
 * reads the row again with the same helper that a plain read uses. It writes only if that row
 * still equals what the caller expected, and the transaction keeps other writers out between the
 * comparison and the update.
 */
#include "orvane/persistence/state/storage_settings_store.hpp"

#include <exception>
#include <limits>

#include "orvane/base/try.hpp"
#include "state/records/stored_preferences_reader.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/settings-contracts/settings_json.hpp"

namespace orvane::persistence::state::settings {
namespace {

using settings_contracts::SettingsError;
using settings_contracts::StoredPreferences;

// The row as stored; any failure is "settings_read_failed" (the cause is not reported).
std::expected<StoredPreferences, SettingsError> read_row(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT revision, overrides_json FROM desktop_preferences WHERE id = 1");
  if (!statement) return std::unexpected(SettingsError::read_failed());
  auto row = statement->step();
  // A missing row is a failed read too; no defaults are made up here.
  if (!row || !*row) return std::unexpected(SettingsError::read_failed());
  // The type is tested because SQLite would convert text to a number without complaint, and the
  // sign because the cast below would turn -1 into 18446744073709551615.
  if (statement->column_type(0) != SQLITE_INTEGER || statement->column_int64(0) < 0)
    return std::unexpected(SettingsError::read_failed());
  const auto revision = static_cast<std::uint64_t>(statement->column_int64(0));
  auto overrides = read_stored_preferences(statement->column_text(1));
  if (!overrides) return std::unexpected(SettingsError::read_failed());
  return StoredPreferences{std::move(*overrides), revision};
}

}  // namespace

std::expected<StoredPreferences, SettingsError> StorageSettingsStore::read() {
  auto held = storage_.state_store().connection();
  if (!held) return std::unexpected(SettingsError::read_failed());
  return read_row(held->connection());
}

std::expected<void, SettingsError> StorageSettingsStore::save(const StoredPreferences& expected,
                                                              const StoredPreferences& next) {
  auto guard = storage_.mutation_coordinator().acquire();
  if (!guard)
    return std::unexpected(guard.error().kind() == StateError::Kind::Busy ? SettingsError::busy()
                                                                                 : SettingsError::save_failed());
  auto held = storage_.state_store().connection();
  if (!held) return std::unexpected(SettingsError::save_failed());
  sqlite::Connection& connection = held->connection();
  // Busy included: the database being busy here is a failed save, not "settings_busy".
  if (!detail::begin_immediate(connection)) return std::unexpected(SettingsError::save_failed());

  // A lambda, so that its early returns still reach the rollback below.
  auto outcome = [&]() -> std::expected<void, SettingsError> {
    ORVANE_TRY(stored, read_row(connection));
    // Revision and content must both match, and the new revision must be exactly one higher: with
    // 7 stored, expected 7 and next 8 pass, while next 9 is stale. The test against the maximum
    // comes before the addition, which would otherwise wrap to 0.
    if (stored->revision != expected.revision || stored->overrides != expected.overrides ||
        stored->revision == std::numeric_limits<std::uint64_t>::max() || next.revision != stored->revision + 1)
      return std::unexpected(SettingsError::stale());
    // SQLite keeps a signed 64-bit integer; a revision beyond it cannot be stored.
    if (next.revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(SettingsError::save_failed());
    std::string text;
    try {
      text = settings_contracts::write_user_overrides(next.overrides);
    } catch (const std::exception&) {  // text that is not UTF-8 cannot be written as JSON
      return std::unexpected(SettingsError::save_failed());
    }
    auto update = connection.prepare("UPDATE desktop_preferences SET revision = ?1, overrides_json = ?2 WHERE id = 1");
    if (!update) return std::unexpected(SettingsError::save_failed());
    update->bind(1, static_cast<std::int64_t>(next.revision)).bind(2, text);
    if (!update->run()) return std::unexpected(SettingsError::save_failed());
    // Lets go of the update statement before the transaction ends.
    update = {};
    if (!connection.execute("COMMIT")) return std::unexpected(SettingsError::save_failed());
    return {};
  }();
  // After a successful COMMIT nothing is left to undo; after a refusal or a failed step the
  // transaction may still be open, and the connection must not be given up inside it.
  detail::rollback_if_open(connection);
  return outcome;
}

}  // namespace orvane::persistence::state::settings
