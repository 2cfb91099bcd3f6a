#pragma once
// Giving a saved agent original back: into the agent's skill directory in place of the library
// skill's managed link (a restore), or as a copy into a folder the user chose outside the data
// directory (an export). Both are one journaled mutation of kind "restore_agent_original".
//
// Order: request id and fingerprint checked, mutation lock, completed-request answer, the center
// mutation policy (restore only: an export changes no skill or agent entry), the original read
// and validated against the request, the saved copy read and verified, journal row "prepared";
// then a private staging root beside the target (".orvane-restore-<request id>", its identity
// recorded), the copy staged inside it, the managed link moved aside (restore), the staged folder
// published at the target by the exclusive rename and verified by content hash; the commit step
// (restore: the application rows cleared and the intent disabled; both: the original's row
// deleted; "committed") in one transaction; the finish (link backup, staging root and saved copy
// deleted, "completed").
//
// A failure before "committed" undoes every file step ("rolled_back"; the saved copy stays
// restorable); when the undo fails the row stays "prepared" ("application_recovery_required").
// After "committed" the change stands: a failed finish still answers the request id, and recovery
// completes the row even when the user changed or removed the given-back folder meanwhile (it
// then keeps the saved copy).
//
// Failures are texts (codes or the failing layer's text), or the center policy's refusal.

#include <expected>
#include <string>

#include "orvane/catalog/agent_original.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/lifecycle/step_observer.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle::agent_original_restore {

using catalog::agent_original::AgentOriginalRestoreRequest;

// The whole change under the mutation lock; answers the request id. The observer is told
// "insert", "staging", "staged", "published", "commit" and "finish".
std::expected<std::string, catalog::port::CatalogMutationFailure> commit(const state::ManagedStorage& storage,
                                                                         const AgentOriginalRestoreRequest& request,
                                                                         const StepObserver& observe = {});

}  // namespace orvane::persistence::lifecycle::agent_original_restore

namespace orvane::persistence::lifecycle::agent_original_export {

// Checks the request and the destination, then runs the journaled change with the destination as
// its target; answers the request id.
std::expected<std::string, catalog::port::CatalogMutationFailure> commit(
    const state::ManagedStorage& storage, const catalog::port::AgentOriginalExportRequest& request,
    const StepObserver& observe = {});

}  // namespace orvane::persistence::lifecycle::agent_original_export
