#pragma once
// The journaled commit of skill applications: one "set_skill_applications" row per request,
// whose payload (`BatchMutation`) holds every entry step before anything is staged, so a crash
// at any point leaves a state the next start-up recovery finishes or undoes.
//
// A commit: check the request id and fingerprint, answer a repeated request from its row, take
// the mutation lock (held to the end), ask again, check the scope against unfinished rows, run
// the caller's check, validate, prepare the payload, insert the row "prepared", stage every new
// link beside its entry, store the payload with the staged identities, check each target again
// and apply it, run the caller's check again, write the rows and "committed" in one
// transaction, finish (remove moved-aside entries and the request's `.entries` folder), mark
// "completed", then remove staging names and anchors. A failure before "committed" undoes
// every step and marks the row "rolled_back" ("application_recovery_required" when the undo
// fails and the row stays prepared). From "committed" on the request stands: its operation id
// is returned, and clean-up left undone shows as a storage issue until recovery ends it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/persistence/agents/batch_mutation.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::agents::application_batch {

using agent_applications::ApplicationCommitCheck;
using agent_applications::ApplicationOperation;

// Called after each journaled step of a commit with its name: "insert", "staged" (one per
// staged link, before the payload holds it), "payload", "applied" (one per changed entry),
// "committed", "finished", "completed", "cleaned". Crash tests stop the process there.
using StepObserver = std::function<void(std::string_view step)>;

ApplicationResult<std::string> commit_checked(const state::ManagedStorage& storage, const ApplicationBatch& batch,
                                              const ApplicationCommitCheck& check, const StepObserver& observer = {});
// The same for several skills at once: one row, one lock, one transaction.
ApplicationResult<std::string> commit_group_checked(const state::ManagedStorage& storage, const ApplicationGroup& group,
                                                    const ApplicationCommitCheck& check,
                                                    const StepObserver& observer = {});

// The steps below reach the disk through the file system they are given (the storage's).
ApplicationResult<BatchMutation> prepare_mutation(const ApplicationGroup& group, const base::FileSystem& files);

ApplicationResult<void> finish(const std::filesystem::path& content, std::string_view request_id,
                               const std::vector<BatchTarget>& targets, const base::FileSystem& files);
ApplicationResult<void> finish_staging(const std::filesystem::path& content, std::string_view request_id,
                                       const base::FileSystem& files);
ApplicationResult<void> cleanup_anchors(const std::vector<BatchTarget>& targets, const base::FileSystem& files);
// Deletes the agent originals an undone request saved for its adopted folders.
ApplicationResult<void> rollback_originals(const state::ManagedStorage& storage, const BatchMutation& mutation);
ApplicationResult<void> rollback(const std::filesystem::path& content, std::string_view request_id,
                                 const BatchMutation& mutation, const base::FileSystem& files);
// Removes a link to the target from the entry; anything else there is "application_recovery_required".
ApplicationResult<void> remove_expected_link(const std::filesystem::path& entry, const std::filesystem::path& target,
                                             const base::FileSystem& files);

// The operation id of a completed request with this id and fingerprint; none for a new id;
// "application_request_conflict" (another kind or fingerprint), "application_request_rolled_back",
// or "application_recovery_required" (still unfinished).
ApplicationResult<std::optional<std::string>> completed_request_kind(const state::ManagedStorage& storage,
                                                                     std::string_view request_id,
                                                                     std::string_view fingerprint, std::string_view kind);
ApplicationResult<std::optional<ApplicationOperation>> operation_status(const state::ManagedStorage& storage,
                                                                        std::string_view request_id);

// Settles one row at start-up (under the mutation lock): a prepared row is rolled back, a
// committed one finished and completed, a completed one cleaned again. Writes the row's state.
ApplicationResult<void> recover_row(const state::ManagedStorage& storage, const state::JournalRow& row);

namespace creation {
// Puts back the managed link of a committed target that has no step record.
ApplicationResult<void> recover(const state::ManagedStorage& storage, std::string_view request_id, BatchMutation& mutation,
                                std::size_t position);
}  // namespace creation

// Whether a completed row still has staging names or anchors.
ApplicationResult<bool> pending_cleanup(std::string_view payload,
                                        const base::FileSystem& files = state::real_files());
// The keys an unfinished row holds: each target's skill, origin, name key, agent and root, and
// the directories it may create.
ApplicationResult<state::Scope> pending_scope(std::string_view payload);

}  // namespace orvane::persistence::agents::application_batch

namespace orvane::persistence::agents {
// Registers the recovery of "set_skill_applications" and of the older single-entry kinds
// ("enable_skill", "disable_skill", "repair_skill"). Call before `ManagedStorage::recover`.
void register_application_recovery(state::ManagedStorage& storage);
}  // namespace orvane::persistence::agents
