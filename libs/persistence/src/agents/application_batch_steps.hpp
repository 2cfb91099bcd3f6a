#pragma once
// The steps of an application request's journaled commit (`application_batch.hpp`) and of its
// recovery: preparing the payload, finishing, undoing, the completed-request answer, and what an
// unfinished row holds. Each step reaches the disk through the file system it is given (the
// storage's).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/batch_mutation.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::agents::application_batch {

base::Result<BatchMutation, AgentsError> prepare_mutation(const ApplicationGroup& group, const base::FileSystem& files);

base::Result<void, AgentsError> finish(const std::filesystem::path& content, std::string_view request_id,
                                       const std::vector<BatchTarget>& targets, const base::FileSystem& files);
base::Result<void, AgentsError> finish_staging(const std::filesystem::path& content, std::string_view request_id,
                                               const base::FileSystem& files);
base::Result<void, AgentsError> cleanup_anchors(const std::vector<BatchTarget>& targets, const base::FileSystem& files);
// Deletes the agent originals an undone request saved for its adopted folders.
base::Result<void, AgentsError> rollback_originals(const state::ManagedStorage& storage, const BatchMutation& mutation);
base::Result<void, AgentsError> rollback(const std::filesystem::path& content, std::string_view request_id,
                                         const BatchMutation& mutation, const base::FileSystem& files);
// Removes a link to the target from the entry; anything else there is "application_recovery_required".
base::Result<void, AgentsError> remove_expected_link(const std::filesystem::path& entry,
                                                     const std::filesystem::path& target,
                                                     const base::FileSystem& files);

// The operation id of a completed request with this id and fingerprint; none for a new id;
// "application_request_conflict" (another kind or fingerprint), "application_request_rolled_back",
// or "application_recovery_required" (still unfinished).
base::Result<std::optional<std::string>, AgentsError> completed_request_kind(const state::ManagedStorage& storage,
                                                                             std::string_view request_id,
                                                                             std::string_view fingerprint,
                                                                             std::string_view kind);
base::Result<std::optional<ApplicationOperation>, AgentsError> operation_status(const state::ManagedStorage& storage,
                                                                                std::string_view request_id);

// Settles one row at start-up (under the mutation lock): a prepared row is rolled back, a
// committed one finished and completed, a completed one cleaned again. Writes the row's state.
base::Result<void, AgentsError> recover_row(const state::ManagedStorage& storage, const state::JournalRow& row);

namespace creation {
// Puts back the managed link of a committed target that has no step record.
base::Result<void, AgentsError> recover(const state::ManagedStorage& storage, std::string_view request_id,
                                        BatchMutation& mutation, std::size_t position);
}  // namespace creation

// Whether a completed row still has staging names or anchors.
base::Result<bool, AgentsError> pending_cleanup(std::string_view payload,
                                                const base::FileSystem& files = state::real_files());
// The keys an unfinished row holds: each target's skill, origin, name key, agent and root, and
// the directories it may create.
base::Result<state::Scope, AgentsError> pending_scope(std::string_view payload);

}  // namespace orvane::persistence::agents::application_batch
