#pragma once
// Subagents this device installed into agents' own configuration files follow an imported
// snapshot: one the snapshot drops is uninstalled, one the snapshot changes (or whose files are
// gone, or whose installed revision is behind) is installed again, the rest stay. Only
// installations that exist on this device are revisited; nothing is installed anew.
//
// `prepare` plans the file changes through the native configuration store (an installed file
// that the user edited is never overwritten: "snapshot_import_device_conflict"); `apply` writes
// them, reporting after every step so that the import journal always holds what is on disk;
// `validate_state` and `write` run in the import's commit transaction. Finishing and rolling
// back are the native configuration journal's own.
//
// Stored in the import journal under "native" (compact JSON, keys in this order, all required):
//   {"publication": native configuration journal, "expected": SubagentsState,
//    "installations": [SubagentInstallationChange], "problems": [SnapshotDeviceProblem]}

#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"
#include "agents/native_journal.hpp"
#include "snapshot/entries.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::persistence::snapshot::snapshot_import::native {

struct NativeImport {
  agents::native_configuration::Journal publication;
  // The stored subagents and installations when the import was planned.
  subagents::SubagentsState expected;
  // One per installation that changes; "after" none uninstalls.
  std::vector<subagents::SubagentInstallationChange> installations;
  // Installations left as they are (object kind "subagent", key the subagent's name key).
  std::vector<sync_contracts::SnapshotDeviceProblem> problems;

  friend bool operator==(const NativeImport&, const NativeImport&) = default;
};

using Progress = std::function<base::Result<void, SnapshotApplyError>(const NativeImport&)>;

// Failures: "state_failed" (the stored state does not read or does not fit),
// "snapshot_import_device_conflict" (another home, an installed file changed or unreadable, a
// device plan that does not fit, a file change that cannot be planned),
// "agent_extension_inactive" (a dropped subagent installed for an agent that is not active).
base::Result<NativeImport, SnapshotApplyError> prepare(const state::ManagedStorage& storage,
                                                       std::string_view mutation_id,
                                                       const snapshot_capture::CapturedSnapshot& captured,
                                                       const snapshot_format::model::AccountSnapshot& target,
                                                       const entries::Entries& entries,
                                                       const sync_contracts::SnapshotDeviceSession& device);

// "snapshot_import_device_conflict" when a step fails (a failing progress report included).
base::Result<void, SnapshotApplyError> apply(NativeImport& native, const Progress& progress,
                                             const StepObserver& observer = {},
                                             const base::FileSystem& files = *base::real_file_system());

// The stored subagents and installations are still "expected": else "snapshot_import_stale";
// "state_failed" when they do not read.
base::Result<void, SnapshotApplyError> validate_state(const NativeImport& native, sqlite::Connection& connection);

// Replaces the rows of every changed installation, inside the caller's transaction and before
// the library records (a dropped subagent can only go once its installations have).
std::expected<void, SnapshotError> write(const NativeImport& native, sqlite::Connection& connection);

std::expected<nlohmann::ordered_json, SnapshotError> to_json(const NativeImport& native);
std::expected<NativeImport, SnapshotError> native_import_from_json(const nlohmann::ordered_json& value);

}  // namespace orvane::persistence::snapshot::snapshot_import::native
