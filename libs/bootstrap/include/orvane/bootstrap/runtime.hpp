#pragma once
// The runtime with every record its operations take and answer, and what it is opened with.
// A source that calls a few operations includes "orvane/bootstrap/runtime_operations.hpp" and
// the records it uses instead.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/discovery_snapshot.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"
#include "orvane/extension-runtime/extension_activation.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/membership-sync/import_planning.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/persistence/state/storage_options.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/settings-contracts/desktop_platform.hpp"
#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/settings-contracts/settings_change.hpp"
#include "orvane/settings-contracts/settings_error.hpp"
#include "orvane/settings/update_check.hpp"
#include "orvane/agent-applications/application_records.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/agent_original.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/removal.hpp"
#include "orvane/skills/skill_detail.hpp"
#include "orvane/skills/source_conflict.hpp"
#include "orvane/skills/version_restore.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/sources/discovery_ports.hpp"
#include "orvane/sources/source_operation_records.hpp"
#include "orvane/subagents/description_drafts.hpp"
#include "orvane/subagents/subagent_requests.hpp"
#include "orvane/subagents/subagent_views.hpp"

namespace orvane::host_services {
class DesktopOpener;
}

namespace orvane::bootstrap {

// What a runtime is opened with besides its two paths; the defaults are the programs' own,
// tests pass short waits.
struct RuntimeOptions {
  persistence::state::StorageOptions storage;
  discovery::translation::TranslationTimings translation;
  // Hears every journaled step of a snapshot import and "backup_written" once the backup that
  // protects it is complete (the crash tests stop there).
  std::function<void(std::string_view step)> import_steps;
  // Where requests to open or reveal a location go; none means the desktop's own (GIO, then
  // D-Bus, else xdg-open).
  std::shared_ptr<host_services::DesktopOpener> desktop_opener;
  RuntimeAccountOptions account;  // account and cloud sync
  // Starts looking for the agents (their programs run) as soon as they are known, while the rest
  // of the runtime is assembled: for a command that shows them, whose scan then joins this one.
  bool scan_agents_early = false;
  // Looks for the system's git only when something first asks for it, instead of beside the
  // assembly from the start: for a command that never needs git, which then runs no git.
  bool detect_git_on_first_use = false;
};

}  // namespace orvane::bootstrap
