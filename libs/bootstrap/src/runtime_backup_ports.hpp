#pragma once
// The membership-sync feature as the runtime assembles it: the state store for capture and
// both applies, the shared source provider registry for source configurations and the import
// boundary, the backup folder store, and a device planner over the loaded agents.

#include <filesystem>
#include <memory>
#include <vector>

#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/discovery/source_provider_registry.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::bootstrap {

// `import_steps`, when set, hears every journaled step of a snapshot import and
// "backup_written" once a protecting backup folder is complete. An import records the versions
// of the skills it takes in with `git`, when git is ready.
std::shared_ptr<const membership_sync::MembershipSyncFeature> build_membership_sync(
    const persistence::state::ManagedStorage& storage, const discovery::SourceProviderRegistry& registry,
    const std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>>& agents,
    const std::filesystem::path& home, std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector,
    const persistence::snapshot::snapshot_import::StepObserver& import_steps,
    std::shared_ptr<git_contracts::SystemGitCapability> git);

}  // namespace orvane::bootstrap
