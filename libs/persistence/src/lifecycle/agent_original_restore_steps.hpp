#pragma once
// The steps of giving a saved agent original back (`agent_original_restore.hpp`): the journal
// payload, its scope, the checks of a restore and of an export, and the recovery of a row.
// Failures are the library lifecycle's coded errors.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/agent_original.hpp"
#include "orvane/catalog/port_records.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/agent_original_restore.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::lifecycle::agent_original_restore {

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

// The handler that `register_agent_original_restore_recovery` (`recovery_registration.hpp`) registers.
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row);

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

}  // namespace orvane::persistence::lifecycle::agent_original_export
