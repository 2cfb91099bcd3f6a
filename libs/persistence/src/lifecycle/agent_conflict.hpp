#pragma once
// Resolving an agent conflict: an agent's own folder stands where a library skill's managed link
// belongs. One journaled mutation of kind "resolve_agent_conflict" preserves the folder and puts
// the library skill in its place, in one of three forms:
//  - swap (what the library feature asks): the folder is saved as an agent original, verified,
//    then exchanged atomically with a staged managed link; the application is recorded;
//  - rename: the folder moves to a new name in the same skill directory; no link is placed;
//  - adoption: the folder's content becomes the library skill's content (a content change with
//    reason "agent_conflict"), and the folder is swapped for the link as in the first form.
// The discovered candidate that names the folder, when given, is marked absent.
//
// Order of a commit: request id and fingerprint checked (before any lock), mutation lock,
// completed-request answer, center mutation policy, prepare (every previewed fact checked
// again, nothing written), scope, replacement staging names, journal row "prepared"; apply
// (original storage, saved copy, staged link, swap; the payload rewritten after each recorded
// identity); commit step (library and moved-away content checked again, then the rows and
// "committed" in one transaction); finish ("completed"). A failure before "committed" undoes the
// disk work ("rolled_back"); when the undo fails the row stays "prepared" and the answer is
// "application_recovery_required". After "committed" the change stands: a failed finish still
// answers the request id, and recovery completes the row at the next start.
//
// Failures are texts: the codes below, or the text of the failing layer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/port_records.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "lifecycle/content_mutation.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/scope.hpp"
#include "orvane/persistence/lifecycle/recovery_registration.hpp"

namespace orvane::persistence::lifecycle::agent_conflict {

inline constexpr std::string_view kind = state::journal_kind::resolve_agent_conflict;
inline constexpr std::string_view agent_conflict_stale = "agent_conflict_stale";
inline constexpr std::string_view center_content_missing = "center_content_missing";
inline constexpr std::string_view center_content_modified = "center_content_modified";
inline constexpr std::string_view invalid_skill_name = "invalid_skill_name";
inline constexpr std::string_view skill_name_conflict = "skill_name_conflict";
inline constexpr std::string_view reason_agent_conflict = "agent_conflict";

// The journal payload. Stored as compact JSON with the fifteen snake_case keys in field order,
// an absent value written as null; reading ignores unknown keys, refuses a repeated key and
// requires the six non-optional keys.
struct Mutation {
  content_contracts::CenterSnapshot center;
  // Its target path is the artifact directory of `new_hash`.
  agent_contracts::AgentEntryPlan entry;
  std::string new_hash;
  std::optional<std::string> expected_center_hash;
  std::string expected_entry_hash;
  std::string expected_entry_identity;
  std::string fingerprint;
  std::optional<std::string> candidate_item_id;
  std::optional<std::string> candidate_revision;
  std::optional<content::ContentMutation> content;
  std::optional<agents::Replacement> replacement;
  // The earlier takeover form (read, never written).
  std::optional<agents::EntryBackup> backup;
  std::optional<agents::EntryCreation> creation;
  std::optional<std::filesystem::path> rename_path;
  std::optional<agents::agent_original::OriginalContent> original_content;

  friend bool operator==(const Mutation&, const Mutation&) = default;
};

std::expected<nlohmann::ordered_json, LifecycleError> to_json(const Mutation& mutation);
std::expected<std::string, LifecycleError> serialize(const Mutation& mutation);
std::expected<Mutation, LifecycleError> mutation_from_json(const nlohmann::json& value);
std::expected<Mutation, LifecycleError> parse_mutation(std::string_view text);

// The keys an unfinished resolution holds: its content change's, the skill, the agent, the entry
// path, the rename path and its name key, the skill's name key, the candidate item.
state::Scope scope(const Mutation& mutation);

// --- catalog operations ------------------------------------------------------------------------
// The first present skill item (by id) of a present user source of the plan's agent whose path is
// the plan's entry.
std::expected<std::optional<std::string>, LifecycleError> candidate_id(const state::ManagedStorage& storage,
                                                                   const agent_contracts::AgentEntryPlan& plan);
// The item's source revision when the item names the plan's entry; none otherwise.
std::expected<std::optional<std::string>, LifecycleError> candidate_revision(const state::ManagedStorage& storage,
                                                                         std::string_view item_id,
                                                                         const agent_contracts::AgentEntryPlan& plan);
// The request id when it completed with this fingerprint; none for an unknown id;
// "application_request_conflict", "application_request_rolled_back",
// "application_recovery_required".
std::expected<std::optional<std::string>, LifecycleError> completed_request(const state::ManagedStorage& storage,
                                                                        std::string_view request_id,
                                                                        std::string_view fingerprint);

// Takes the mutation lock and runs the whole resolution; answers the request id. The observer is
// told "insert", "storage", "saved", "staged", "swap", "commit" and "finish" (tests stop a
// process there).
std::expected<std::string, catalog::port::CatalogMutationFailure> commit_agent_conflict(
    const state::ManagedStorage& storage, const catalog::port::AgentConflictMutationRequest& request,
    const StepObserver& observe = {});

// --- journal handlers ---------------------------------------------------------------------------
// A prepared row is undone ("rolled_back"), a committed one completed ("completed"), a completed
// one has its leftover anchors removed.
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row);
std::expected<bool, LifecycleError> pending_cleanup(std::string_view payload);
std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload);

// `register_*_recovery`: orvane/persistence/lifecycle/recovery_registration.hpp.

// --- the rename form ----------------------------------------------------------------------------
namespace rename {
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (letter case and anything after the first "." ignored).
bool reserved_windows_name(std::string_view name);
// The plan's root joined with the name, after the name rules ("invalid_skill_name"), the library
// names ("skill_name_conflict") and a free destination ("agent_conflict_stale").
std::expected<std::filesystem::path, LifecycleError> target(const state::ManagedStorage& storage,
                                                        const agent_contracts::AgentEntryPlan& plan,
                                                        std::string_view name);
std::expected<state::EntryIdentity, LifecycleError> original(std::string_view identity_text);
std::expected<void, LifecycleError> apply(const Mutation& mutation);
std::expected<void, LifecycleError> recover_committed(const Mutation& mutation);
std::expected<void, LifecycleError> rollback(const Mutation& mutation);
}  // namespace rename

}  // namespace orvane::persistence::lifecycle::agent_conflict
