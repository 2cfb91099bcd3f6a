#pragma once
// The part of the stored preferences (`UserOverrides`) that travels between devices, moved into
// a snapshot and back. Theme, language, both concurrencies, the default invocation agent (in
// its three states) and the agents' invocation arguments travel; the device-local choices
// (hidden and seen built-in skills, tray, keep running, hide on login, analytics consent) and
// the revision never do. Pure functions.

#include <expected>

#include "snapshot/snapshot_error.hpp"
#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::persistence::snapshot::snapshot_import::projection {

// Writes the travelling preferences and every agent's invocation arguments into `snapshot`:
// `agentArgumentsConfigured` says whether the overrides hold an argument map at all (an empty
// map counts), each agent of the map gets a copy of its list, every other agent loses its
// arguments, and agents left with neither arguments nor skill intents are dropped.
void capture_preferences(snapshot_format::model::AccountSnapshot& snapshot,
                         const settings_contracts::UserOverrides& overrides);

// The stored overrides with the snapshot's travelling preferences in place: the argument map
// holds every snapshot agent with arguments when `agentArgumentsConfigured` is true (possibly
// empty) and is absent when it is false; device-local fields keep their current values.
// An invalid snapshot is refused with its validation error.
std::expected<settings_contracts::UserOverrides, snapshot_format::SnapshotError> apply_preferences(
    const snapshot_format::model::AccountSnapshot& snapshot, const settings_contracts::UserOverrides& current);

}  // namespace orvane::persistence::snapshot::snapshot_import::projection
