#pragma once
// Removing a library skill: one journaled mutation of kind "remove_skill". The skill's row goes
// (the schema's cascades take every row hanging on it), the managed links that are still ours
// leave the agents' directories, the artifact directory goes when nothing else names it, the
// version ref file goes, and the source item may get its decision back.
//
// Order: the center mutation policy, a fresh impact compared with the confirmed one
// ("preview_stale"), the payload prepared ("subagent_skill_referenced",
// "agent_original_restore_required"), the scope checked, the row saved "prepared", the file
// system staged (controlled entries and the artifact moved aside), the database step (skill
// deleted, row "committed", one transaction), then the finish (backups deleted, ref removed,
// "completed"). A failure before "committed" restores the file system and marks the row
// "rolled_back"; a failure after it is left to recovery and the removal still answers.
//
// The artifact is moved aside only when no other skill, version, application or managed entry
// names its hash: counting skills alone would delete an artifact another skill's saved version
// still needs.
//
// Failures are texts (codes or the failing layer's text), or the center policy's refusal.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/port.hpp"
#include "orvane/catalog/port_records.hpp"
#include "agents/entry_steps.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/scope.hpp"
#include "orvane/persistence/lifecycle/recovery_registration.hpp"

namespace orvane::persistence::lifecycle::removal {

using catalog::port::ContentRemovalImpact;
using catalog::port::ContentRemovalPlan;
using catalog::port::ContentRemovalResult;
using catalog::port::UnmanagedDecision;
using agents::EntryBackup;

inline constexpr std::string_view kind = state::journal_kind::remove_skill;

struct RemovalEntry {
  std::filesystem::path entry_path;
  std::filesystem::path expected_target;
  // Still the link (or equal tree) we placed, with its recorded identity: only these move.
  bool controlled = false;
  std::optional<EntryBackup> backup;
  friend bool operator==(const RemovalEntry&, const RemovalEntry&) = default;
};

// The journal payload: compact JSON, keys in field order.
struct RemovalMutation {
  ContentRemovalImpact impact;
  // One per managed entry of the skill, in agent id order; the position names its backup.
  std::vector<RemovalEntry> entries;
  bool artifact_staged = false;
  // Set exactly when `artifact_staged`: the artifact directory to content/.removals/<id>.
  std::optional<EntryBackup> artifact_backup;
  std::optional<UnmanagedDecision> restore_source_decision;
  friend bool operator==(const RemovalMutation&, const RemovalMutation&) = default;
};

std::expected<nlohmann::ordered_json, LifecycleError> to_json(const RemovalMutation& mutation);
std::expected<std::string, LifecycleError> serialize(const RemovalMutation& mutation);
// Unknown keys ignored; "artifact_backup", "restore_source_decision" and an entry's "backup"
// read as none when missing.
std::expected<RemovalMutation, LifecycleError> removal_mutation_from_json(const nlohmann::json& value);
std::expected<RemovalMutation, LifecycleError> parse_removal_mutation(std::string_view text);

// Whether a row other than the skill's own names the artifact hash.
std::expected<bool, LifecycleError> artifact_named_elsewhere(const state::ManagedStorage& storage, std::string_view center_id,
                                                         std::string_view artifact_hash);

// Reads only.
std::expected<RemovalMutation, LifecycleError> prepare_removal_mutation(const state::ManagedStorage& storage,
                                                                    std::string_view operation_id,
                                                                    const ContentRemovalImpact& impact,
                                                                    std::optional<UnmanagedDecision> decision);
std::expected<void, LifecycleError> save_removal_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                      const RemovalMutation& mutation);
std::expected<void, LifecycleError> stage_removal_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                         const RemovalMutation& mutation);
// The skill deleted (its artifact hash checked: "preview_stale"), the decision given back, the
// row "committed", in one transaction.
std::expected<void, LifecycleError> commit_removal_database(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const RemovalMutation& mutation);
std::expected<void, LifecycleError> finish_removal_filesystem(const state::ManagedStorage& storage,
                                                          std::string_view operation_id,
                                                          const RemovalMutation& mutation);
std::expected<void, LifecycleError> restore_removal_filesystem(const state::ManagedStorage& storage,
                                                           std::string_view operation_id,
                                                           const RemovalMutation& mutation);
// versions.git/refs/skills/<id>; an absent file is fine ("unsafe center identifier").
std::expected<void, LifecycleError> remove_version_ref(const state::ManagedStorage& storage, std::string_view center_id);

// The skill, its source item, its name key, its direct agents and its entry paths.
state::Scope removal_scope(const RemovalMutation& mutation);

// The observer is told "insert", "staged", "commit" and "finish".
std::expected<ContentRemovalResult, catalog::port::CatalogMutationFailure> commit_skill_removal(
    const state::ManagedStorage& storage, const ContentRemovalPlan& plan, const StepObserver& observe = {});
std::expected<ContentRemovalResult, catalog::port::CatalogMutationFailure> commit_skill_removal_locked(
    const state::ManagedStorage& storage, const ContentRemovalPlan& plan, const StepObserver& observe = {});

// "prepared": restored, "rolled_back"; "committed": finished, ref removed, "completed".
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row);

// `register_*_recovery`: orvane/persistence/lifecycle/recovery_registration.hpp.

}  // namespace orvane::persistence::lifecycle::removal
