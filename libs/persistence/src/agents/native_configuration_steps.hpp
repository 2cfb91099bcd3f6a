#pragma once
// The steps of a subagent request's journaled commit (`native_configuration.hpp`) and of its
// recovery: planning the journal, the file steps, the keys a row holds and the settling of a
// stored row. Failures are `AgentsError` values with the subagent store codes.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "agents/native_journal.hpp"
#include "orvane/persistence/agents/native_configuration.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::agents::native_configuration {

// --- planning and the file steps -------------------------------------------------------------

// The journal of a batch, planned from the files as they are now; touches nothing.
// "subagent_state_stale" when a file's text is not what a change observed;
// "subagent_configuration_occupied" / "subagent_configuration_changed" when a change's place is
// taken / no longer holds what it replaces; "subagent_native_config_unsafe" for a planned text
// above 4 MiB; "subagent_recovery_conflict" when a staging name is taken.
std::expected<Journal, AgentsError> prepare(const subagents::SubagentBatch& batch, const base::FileSystem& files = *base::real_file_system());

using JournalSave = std::function<std::expected<void, AgentsError>(const Journal&)>;

// Creates the folders, stages every file, backs up what it replaces and publishes it, recording
// each identity in `journal` and calling `save` right after. A file whose text changed since
// planning is "subagent_state_stale"; a name that appeared at the target is
// "subagent_recovery_conflict".
std::expected<void, AgentsError> apply_with_save(Journal& journal, const JournalSave& save,
                                                const StepObserver& after_step = {},
                                                const base::FileSystem& files = *base::real_file_system());

// Whether `path` holds this file's staged file with the planned text.
std::expected<bool, AgentsError> owned_new(const FileTarget& file, const std::filesystem::path& path,
                                           const base::FileSystem& files = *base::real_file_system());
// A backup that still exists holds the text the file had.
std::expected<void, AgentsError> validate_backup(const FileTarget& file, const base::FileSystem& files = *base::real_file_system());
// Every target holds its published file (or nothing, when removed) and every backup its text.
std::expected<void, AgentsError> validate_applied(const Journal& journal, const base::FileSystem& files = *base::real_file_system());

// Drops the staging names and the backups; the folders stay.
std::expected<void, AgentsError> finish(const Journal& journal, const base::FileSystem& files = *base::real_file_system());
// Removes what was published, puts the backups back and removes the folders this request made
// while they are empty and unchanged. Names that are not this request's stay where they are.
std::expected<void, AgentsError> rollback(const Journal& journal, const base::FileSystem& files = *base::real_file_system());

// --- journal rows ----------------------------------------------------------------------------

// The keys of the mutation and the paths of the changes.
state::Scope scope(const subagents::SubagentBatch& batch);
// The same of a stored journal; "subagent_recovery_conflict" when it does not read.
std::expected<state::Scope, AgentsError> pending_scope(std::string_view payload);
// Whether a completed journal left a staging name or a backup behind (a backup whose existence
// cannot be told counts); "subagent_recovery_conflict" when it does not read.
std::expected<bool, AgentsError> pending_cleanup(std::string_view payload);

// The part of `commit` from a prepared row on: apply, check, validate, commit step; on failure
// the rollback and the state "rolled_back".
std::expected<void, AgentsError> commit_prepared_native(const state::ManagedStorage& storage,
                                                        const subagents::SubagentBatch& batch, Journal& journal,
                                                        const subagents::SubagentCommitCheck& check,
                                                        const StepObserver& after_step = {});

// Settles one stored row: a prepared journal is rolled back, a committed one (or a completed
// one with clean-up left) finished. The state recovery then writes, or none when the row needs
// nothing. Runs under the mutation lock the storage's recovery holds.
std::expected<std::optional<state::JournalState>, AgentsError> recover_row(const state::JournalRow& row);

}  // namespace orvane::persistence::agents::native_configuration
