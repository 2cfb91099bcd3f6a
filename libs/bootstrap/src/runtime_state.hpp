#pragma once
// The fields of an open runtime, in the order they are released (after the git start-up gate
// was asked to shut down).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/bootstrap/refresh_cancellation.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_account_state.hpp"
#include "orvane/bootstrap/task_gate.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/discovery/source_description.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings-contracts/settings_store.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "orvane/sources/discovery_ports.hpp"
#include "orvane/subagents/subagents_feature.hpp"

namespace orvane::bootstrap {

struct Runtime::State {
  std::shared_ptr<extension_runtime::ExtensionRegistry> extensions;
  std::vector<std::string> active_extension_ids;
  std::vector<extension_runtime::ExtensionDiagnostic> extension_diagnostics;
  std::vector<std::string> frozen_agent_ids;
  std::shared_ptr<git_contracts::GitPrerequisiteCapability> git_prerequisite;
  std::shared_ptr<git_contracts::SystemGitCapability> system_git;
  UiContributions ui_contributions;
  std::optional<discovery::feature::DiscoveryFeature> discovery;
  std::shared_ptr<content_contracts::LibraryCapability> library;
  std::optional<discovery::translation::DescriptionTranslationFeature> translation;
  std::optional<discovery::source_description::SourceDescriptionFeature> source_description;
  std::optional<skills::SkillsFeature> skills;
  std::optional<subagents::SubagentsFeature> subagents;
  std::optional<settings::SettingsFeature> settings;
  std::shared_ptr<const membership_sync::MembershipSyncFeature> membership_sync;
  // The account and its cloud sync (activity, background sync, the account feature).
  std::unique_ptr<AccountRuntimeState> account;
  std::filesystem::path data_dir;
  TaskGate gate;
  std::optional<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::state::discovery_repository::DiscoveryStore> discovery_state;
  std::shared_ptr<settings_contracts::SettingsStore> settings_store;
  std::shared_ptr<RefreshCancellation> cancellation;
  host_services::HostProcess process;
  std::filesystem::path home;
};

// Refreshes the built-in skills source unless it is saved at the current manifest revision, as
// every writable opening does.
Runtime::Result<void> initialize_builtin_source(discovery::feature::DiscoveryFeature& feature,
                                                sources::DiscoveryStateRepository& state);

}  // namespace orvane::bootstrap
