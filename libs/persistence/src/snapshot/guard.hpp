#pragma once
// The two checks that decide whether an account snapshot may replace the local library at all.
// Both write nothing and stop at the first violation.
//
// `plan` looks at the plan alone, before any lock: the target validates, its sources and the
// prepared configurations have exactly the same keys, each configuration is well formed, and
// no two of them name the same local source (a resolved one by its provider key, a deferred one
// as "portable:" and its source key).
//
// `center_policy` runs under the mutation lock once the local library has been captured: a
// library skill the target drops must have no saved agent originals, and a skill the target
// changes or drops must pass the storage's center mutation policy. A skill whose name, member
// files and empty folders stay the same counts as unchanged, whatever happens to its origins or
// description translation. It takes the connection lock for each query only.

#include <cstddef>
#include <expected>

#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::snapshot::snapshot_import::guard {

// The bound of a resolved configuration's provider state and metadata, as compact JSON.
inline constexpr std::size_t max_resolved_json_bytes = 65'536;
inline constexpr std::string_view portable_identity_prefix = "portable:";

// "snapshot_invalid" with the format error, "incomplete_source_resolution" or
// "invalid_source_resolution"; or "snapshot_import_source_mapping_conflict".
std::expected<void, sync_contracts::SnapshotApplyError> plan(const sync_contracts::SnapshotImportPlan& plan);

// "agent_original_restore_required", "agent_extension_inactive" with the blocking agents, or a
// storage failure ("busy", "state_failed").
std::expected<void, sync_contracts::SnapshotApplyError> center_policy(
    const state::ManagedStorage& storage, const snapshot_capture::CapturedSnapshot& captured,
    const snapshot_format::model::AccountSnapshot& target);

}  // namespace orvane::persistence::snapshot::snapshot_import::guard
