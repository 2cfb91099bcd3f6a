#pragma once
// The fields of an open runtime, in the order they are released (after the git start-up gate
// was asked to shut down). The features are held by pointer and only named here: each operation's
// source includes the features it calls, so that none compiles every feature's headers.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/bootstrap/task_gate.hpp"
#include "orvane/extension-runtime/extension_activation.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::content_contracts {
class LibraryCapability;
}
namespace orvane::discovery::feature {
class DiscoveryFeature;
}
namespace orvane::discovery::source_description {
class SourceDescriptionFeature;
}
namespace orvane::discovery::translation {
class DescriptionTranslationFeature;
}
namespace orvane::extension_runtime {
class ExtensionRegistry;
}
namespace orvane::git_contracts {
class SystemGitCapability;
}
namespace orvane::persistence::state {
class ManagedStorage;
namespace discovery_repository {
class DiscoveryStore;
}
}  // namespace orvane::persistence::state
namespace orvane::settings {
class SettingsFeature;
}
namespace orvane::settings_contracts {
class SettingsStore;
}
namespace orvane::skills {
class SkillsFeature;
}
namespace orvane::sources {
class DiscoveryStateRepository;
}
namespace orvane::subagents {
class SubagentsFeature;
}

namespace orvane::bootstrap {

struct AccountRuntimeState;
class RefreshCancellation;

struct Runtime::State {
  State();
  ~State();

  std::shared_ptr<extension_runtime::ExtensionRegistry> extensions;
  std::vector<std::string> active_extension_ids;
  std::vector<extension_runtime::ExtensionDiagnostic> extension_diagnostics;
  std::vector<std::string> frozen_agent_ids;
  // Each frozen agent as the skills snapshot shows it: its extension's name and why it is not active.
  struct FrozenAgent {
    std::string agent_id;
    std::string name;
    std::string reason;
  };
  std::vector<FrozenAgent> frozen_agents;
  std::shared_ptr<git_contracts::GitPrerequisiteCapability> git_prerequisite;
  std::shared_ptr<git_contracts::SystemGitCapability> system_git;
  UiContributions ui_contributions;
  std::unique_ptr<discovery::feature::DiscoveryFeature> discovery;
  std::shared_ptr<content_contracts::LibraryCapability> library;
  std::unique_ptr<discovery::translation::DescriptionTranslationFeature> translation;
  std::unique_ptr<discovery::source_description::SourceDescriptionFeature> source_description;
  std::unique_ptr<skills::SkillsFeature> skills;
  std::unique_ptr<subagents::SubagentsFeature> subagents;
  std::unique_ptr<settings::SettingsFeature> settings;
  std::shared_ptr<const membership_sync::MembershipSyncFeature> membership_sync;
  // The account and its cloud sync (activity, background sync, the account feature).
  std::unique_ptr<AccountRuntimeState> account;
  std::filesystem::path data_dir;
  TaskGate gate;
  std::unique_ptr<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::state::discovery_repository::DiscoveryStore> discovery_state;
  std::shared_ptr<settings_contracts::SettingsStore> settings_store;
  std::shared_ptr<RefreshCancellation> cancellation;
  host_services::HostProcess process;
  std::filesystem::path home;
  // The data directory in every spelling no extension's root or plan may reach.
  extension_runtime::DataDirectoryBounds data_directory_bounds;
  // The early look for the agents, when the runtime was opened with one; it ends first.
  std::jthread early_agent_scan;
};

// Refreshes the built-in skills source unless it is saved at the current manifest revision, as
// every writable opening does.
Runtime::Result<void> initialize_builtin_source(discovery::feature::DiscoveryFeature& feature,
                                                sources::DiscoveryStateRepository& state);

}  // namespace orvane::bootstrap
