#pragma once
// The checks an application batch passes, under the mutation lock, before it writes a journal
// row or touches a file: the skill, the stored application and the entry must still be as the
// caller's plan saw them ("application_state_stale"), the request must be well formed
// ("invalid_application_request", "no_detected_agents"), the library copy must exist
// ("center_content_missing") and the agent root must be usable ("agent_root_unwritable",
// "agent_root_unavailable"). Nothing here changes anything.

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "agents/batch_mutation.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::agents::application_batch {

using agent_applications::ApplicationChange;

inline constexpr std::string_view no_detected_agents_code = "no_detected_agents";
inline constexpr std::string_view center_content_missing_code = "center_content_missing";
inline constexpr std::string_view agent_root_unwritable_code = "agent_root_unwritable";
inline constexpr std::string_view agent_root_unavailable_code = "agent_root_unavailable";

namespace validation {
// For a plan that places a link: the root (or, when it may be created, its nearest existing
// ancestor) must carry a write permission bit. Permission bits only, whoever the user is.
base::Result<void, AgentsError> validate_writable_root(const ApplicationChange& change);
base::Result<void, AgentsError> validate_batch(const state::ManagedStorage& storage, const ApplicationBatch& batch);
}  // namespace validation

namespace adoption {
// For `AdoptSameContent`: the folder at `folder` must still have the adoption's identity and,
// like the library copy, the adoption's content hash; every mismatch, a folder that is gone
// included, is "application_state_stale". A reading that the system fails (an I/O error, a
// refused access) is passed on as that failure. Any other plan must come without an adoption.
base::Result<void, AgentsError> validate(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                         const AgentEntryPlan& entry, const ApplicationPlan& plan,
                                         const std::optional<SameContentAdoption>& adoption,
                                         const std::filesystem::path& folder);
}  // namespace adoption

// Every batch in order; two batches may not touch one entry path.
base::Result<void, AgentsError> validate_group(const state::ManagedStorage& storage,
                                               const std::vector<ApplicationBatch>& batches);

namespace scope {
// The keys of the group: center ids, origin item ids, name keys, agent ids and root paths.
state::Scope of_group(const ApplicationGroup& group);
// "application_recovery_required" when an unfinished journal row overlaps the group.
base::Result<void, AgentsError> validate(const state::ManagedStorage& storage, const ApplicationGroup& group);
}  // namespace scope

// The missing directories from each linking change's root upward, deepest first.
base::Result<std::vector<std::filesystem::path>, AgentsError> missing_directories(const ApplicationBatch& batch);
// The same, for the batches of one request: a root already found present (in `present`) is not
// looked at again, and each root found present is added.
base::Result<std::vector<std::filesystem::path>, AgentsError> missing_directories(
    const ApplicationBatch& batch, std::set<std::filesystem::path>& present);

}  // namespace orvane::persistence::agents::application_batch
