#pragma once
// The database half of an account import: replaces every library record that capture reads
// (sources with their candidates, decisions and translations; library skills with their
// translations and origins; subagents and their members; agents and skill intents; the
// travelling preferences) by those of the target snapshot, and clears the source checks and
// description-translation operations. Agent applications are not written here.
//
// A source whose configuration was resolved on this device, and its candidates, get the ids
// their provider derives (from the provider key; from the source id, kind and relative path),
// which are the stored ones where the source already existed here: the first scan then finds
// the rows it updates. A deferred source keeps the id of the local source of its key, its items
// those of the same kind and relative path; a skill or subagent keeps the id of its name key.
// Everything else gets a new UUID v7. Imported sources must be scanned
// again: resolved ones read "failed" / "source_restore_scan_required", deferred ones
// "provider_unavailable" with their deferral code and "portable:<source key>" as provider key
// and locator; imported candidates are absent until that scan.
//
// Runs inside the caller's write transaction, on the caller's thread, with the caller holding
// the mutation and connection locks; it takes no lock and leaves the transaction to the
// caller, who rolls it back on any failure. Failures are `SnapshotError`s: busy for a busy
// or locked database, the database case for every other SQLite failure (a skill that still has
// saved agent originals cannot be deleted), and `invalid()` for inputs that do not fit
// together or values that cannot be written.

#include <expected>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/import.hpp"

namespace orvane::persistence::snapshot::snapshot_import::records {

// A skill's name key -> the artifact hash of its imported content.
using ArtifactHashes = std::map<std::string, std::string>;
// A skill's name key -> the id written for it.
using CenterIds = std::map<std::string, std::string>;
// (source key, candidate key) -> the item id written for the candidate.
using CandidateIndex = std::map<std::pair<std::string, std::string>, std::string>;

inline constexpr std::string_view invalid_import_state_text = "invalid account import state";
inline constexpr std::string_view restore_scan_required_code = "source_restore_scan_required";

// `chosen` holds the ids picked for the target's skills before the commit (their working
// folders are named by them); a skill the library already has keeps its own id.
std::expected<void, SnapshotError> write(sqlite::Connection& connection,
                                            const snapshot_capture::CapturedSnapshot& captured,
                                            const sync_contracts::SnapshotImportPlan& plan,
                                            const ArtifactHashes& hashes, const CenterIds& chosen = {});

// Compact JSON text of a value; a value that cannot be written is `invalid()`.
std::expected<std::string, SnapshotError> json(const nlohmann::json& value);
std::expected<std::string, SnapshotError> json(const nlohmann::ordered_json& value);

// "state database is not readable: invalid account import state" (code "state_failed").
SnapshotError invalid();

// The steps of `write`, for the other import writers and for tests.
namespace library {
std::expected<CenterIds, SnapshotError> skills(sqlite::Connection& connection,
                                                  const snapshot_format::model::AccountSnapshot& target,
                                                  const ArtifactHashes& hashes, const CenterIds& chosen = {});
std::expected<void, SnapshotError> subagents(sqlite::Connection& connection,
                                                const snapshot_capture::CapturedSnapshot& captured,
                                                const snapshot_format::model::AccountSnapshot& target);
std::expected<void, SnapshotError> origins(sqlite::Connection& connection,
                                              const snapshot_format::model::AccountSnapshot& target,
                                              const CenterIds& centers, const CandidateIndex& candidates);
}  // namespace library

std::expected<void, SnapshotError> intents(sqlite::Connection& connection,
                                              const snapshot_format::model::AccountSnapshot& target,
                                              const CenterIds& centers);
std::expected<void, SnapshotError> preferences(sqlite::Connection& connection,
                                                  const snapshot_format::model::AccountSnapshot& target);

}  // namespace orvane::persistence::snapshot::snapshot_import::records
