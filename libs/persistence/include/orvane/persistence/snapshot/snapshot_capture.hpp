#pragma once
// Reading the whole library out of the state database and the content store as one portable
// snapshot: the travelling preferences, the agents' settings and skill intents, every library
// skill with its files, every subagent, every saved source with its candidates (present or
// not). Capture only reads; it writes nothing anywhere.
//
// `read` is the shared routine: the capture port runs it inside a deferred transaction of its
// own, under the mutation lock; the snapshot import runs it inside its own transactions. The
// exporter is asked only for sources without a stored portable configuration.
//
// Failures are `SnapshotCaptureError`s: "busy" (mutation lock held elsewhere, database busy or
// locked), "state_incomplete" (unfinished journal rows), "snapshot_content_unavailable" (naming
// the skill), "snapshot_content_not_saved" (naming every skill whose working copy, the folder
// its agent links show, holds edits not saved, or whose artifact changed),
// "snapshot_source_configuration_unavailable"
// (naming the provider, with the provider's code), "snapshot_invalid" (a format error, or one of
// "source_provider_mismatch", "duplicate_portable_source", "invalid_saved_name_key",
// "duplicate_saved_name"), and "state_failed" for every other stored value that does not read.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::snapshot::snapshot_capture {

using sync_contracts::SnapshotCaptureError;

// The captured local library with the source key of every stored source.
struct CapturedSnapshot {
  // Already validated.
  snapshot_format::model::AccountSnapshot snapshot;
  // `sources.id` -> the key the source stands under in the snapshot's source map.
  std::map<std::string, std::string> source_keys;

  friend bool operator==(const CapturedSnapshot&, const CapturedSnapshot&) = default;
};

// Codes of the capture's own checks, carried by "snapshot_invalid".
inline constexpr std::string_view source_provider_mismatch = "source_provider_mismatch";
inline constexpr std::string_view duplicate_portable_source = "duplicate_portable_source";
inline constexpr std::string_view invalid_saved_name_key = "invalid_saved_name_key";
inline constexpr std::string_view duplicate_saved_name = "duplicate_saved_name";

// The whole library, read on a connection the caller holds inside a transaction the caller
// began. Takes no lock and begins or ends no transaction.
std::expected<CapturedSnapshot, SnapshotCaptureError> read(const state::ManagedStorage& storage,
                                                           sqlite::Connection& connection,
                                                           const sync_contracts::SourceConfigurationExporter& exporter);

// Busy or locked is "busy"; every other SQLite failure is "state_failed".
SnapshotCaptureError database_error(const sqlite::SqliteFailure& failure);
// Busy (or a busy database) is "busy", incomplete mutations "state_incomplete", the rest
// "state_failed".
SnapshotCaptureError storage_error(const state::StateError& error);

// The port's capture: the mutation lock (refused while journal rows are unfinished), the
// connection lock, "BEGIN DEFERRED", `read`, "COMMIT"; rolled back and both locks released on
// every path. A failed COMMIT fails the capture.
std::expected<snapshot_format::model::AccountSnapshot, SnapshotCaptureError> capture_account_snapshot(
    const state::ManagedStorage& storage, const sync_contracts::SourceConfigurationExporter& exporter);

// The folders that hold managed state, which backups must stay out of: the data directory, the
// folder of every managed agent entry and of every installed subagent's native files. Under the
// mutation lock and the connection lock, outside any transaction.
std::expected<std::set<std::filesystem::path>, SnapshotCaptureError> snapshot_backup_roots(
    const state::ManagedStorage& storage);

// `AccountSnapshotCapture` over a copy of the storage. Safe to use from several threads (every
// call takes the storage's locks).
class ManagedSnapshotCapture final : public sync_contracts::AccountSnapshotCapture {
public:
  explicit ManagedSnapshotCapture(state::ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<std::set<std::filesystem::path>, SnapshotCaptureError> snapshot_backup_roots() const override;
  std::expected<snapshot_format::model::AccountSnapshot, SnapshotCaptureError> capture_account_snapshot(
      const sync_contracts::SourceConfigurationExporter& exporter) const override;

private:
  state::ManagedStorage storage_;
};

}  // namespace orvane::persistence::snapshot::snapshot_capture

namespace orvane::persistence::snapshot::snapshot_capture::sources {

// A non-null text column parsed as JSON; NULL, another type or text that is not JSON is
// "state_failed".
std::expected<nlohmann::json, SnapshotCaptureError> local_json(const sqlite::Statement& row, int column);

// Three nullable text columns from `first` on (text, target language, source hash): none when
// all three are NULL, the translation when none is, "state_failed" otherwise.
std::expected<std::optional<snapshot_format::model::PortableTranslation>, SnapshotCaptureError> translation(
    const sqlite::Statement& row, int first);

}  // namespace orvane::persistence::snapshot::snapshot_capture::sources
