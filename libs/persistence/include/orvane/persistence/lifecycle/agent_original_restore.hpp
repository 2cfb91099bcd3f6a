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
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/agent_original.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/persistence/agents/entry_steps.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "orvane/persistence/lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::lifecycle::agent_original_restore {

using catalog::agent_original::AgentOriginalRestoreRequest;

inline constexpr std::string_view kind = state::journal_kind::restore_agent_original;

// The journal payload: compact JSON with the six keys in field order, all always written.
struct Restore {
  AgentOriginalRestoreRequest request;
  agents::agent_original::OriginalContent original;
  std::filesystem::path staging_root;
  std::optional<state::EntryIdentity> staging_identity;
  // Restore only: the managed link moved aside.
  std::optional<agents::EntryBackup> managed_backup;
  // The staged folder moved to the target; none until the content is staged.
  std::optional<agents::EntryBackup> publication;

  // The agent's entry path, or the export destination.
  const std::filesystem::path& target() const;

  friend bool operator==(const Restore&, const Restore&) = default;
};

std::expected<nlohmann::ordered_json, LifecycleError> to_json(const Restore& restore);
std::expected<std::string, LifecycleError> serialize(const Restore& restore);
std::expected<Restore, LifecycleError> restore_from_json(const nlohmann::json& value);
std::expected<Restore, LifecycleError> parse_restore(std::string_view text);

// The skill, the agent (restore only) and the target path.
state::Scope scope(const Restore& restore);
std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload);

// The request id of a completed request with this fingerprint; none for an unknown id;
// "application_request_conflict", "application_request_rolled_back",
// "application_recovery_required".
std::expected<std::optional<std::string>, LifecycleError> completed_request(const state::ManagedStorage& storage,
                                                                        std::string_view request_id,
                                                                        std::string_view fingerprint);

// Restore mode: the plan, the agent root, the original's owner and place, the skill as the
// caller saw it, the managed link unchanged ("agent_conflict_stale" for any mismatch).
std::expected<void, LifecycleError> validate(const state::ManagedStorage& storage, const AgentOriginalRestoreRequest& request,
                                         const agents::agent_original::OriginalContent& original);

// The whole change under the mutation lock; answers the request id. The observer is told
// "insert", "staging", "staged", "published", "commit" and "finish".
std::expected<std::string, catalog::port::CatalogMutationFailure> commit(const state::ManagedStorage& storage,
                                                                         const AgentOriginalRestoreRequest& request,
                                                                         const StepObserver& observe = {});

std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row);

// The runtime calls this once after opening the storage and before `recover`.
void register_agent_original_restore_recovery(state::ManagedStorage& storage);

}  // namespace orvane::persistence::lifecycle::agent_original_restore

namespace orvane::persistence::lifecycle::agent_original_export {

// The target (the canonical parent joined with the last component) and the canonical parent.
// "original_export_destination_invalid" for a destination that is relative, holds "..", has no
// parent or name, whose parent does not resolve, or that lies in (or is) the data directory.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, LifecycleError> export_destination(
    const std::filesystem::path& data_directory, const std::filesystem::path& destination);
// The destination's parent is still the canonical directory whose identity the request holds.
std::expected<void, LifecycleError> validate_parent(const agent_original_restore::AgentOriginalRestoreRequest& request);
// The parent, the original and skill as the request saw them, and a free target
// ("original_export_destination_exists" for anything there, a dangling link included).
std::expected<void, LifecycleError> validate(const state::ManagedStorage& storage,
                                         const agent_original_restore::AgentOriginalRestoreRequest& request,
                                         const agents::agent_original::OriginalContent& original);

// Checks the request and the destination, then runs the journaled change with the destination as
// its target; answers the request id.
std::expected<std::string, catalog::port::CatalogMutationFailure> commit(
    const state::ManagedStorage& storage, const catalog::port::AgentOriginalExportRequest& request,
    const StepObserver& observe = {});

}  // namespace orvane::persistence::lifecycle::agent_original_export
