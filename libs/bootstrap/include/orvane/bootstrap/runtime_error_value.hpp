#pragma once
// Every kind a `RuntimeError` holds, complete: for the sources that make one from a feature's error
// or read the kind it holds. Those that only pass one on, or read its code, its public record and
// its exit status, include runtime_error.hpp alone.

#include <memory>
#include <optional>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/discovery/batch_decision_error.hpp"
#include "orvane/discovery/description_translation_records.hpp"
#include "orvane/discovery/source_command_error.hpp"
#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/extension-runtime/registry_error.hpp"
#include "orvane/membership-sync/backup_error.hpp"
#include "orvane/membership-sync/sync_coordinator_error.hpp"
#include "orvane/settings-contracts/settings_error.hpp"
#include "orvane/skills/skills_error.hpp"
#include "orvane/subagents/subagents_error.hpp"
#include "orvane/sync-contracts/protection_receipt.hpp"

namespace orvane::bootstrap {

struct RuntimeError::SourceOperation {
  std::optional<std::string> operation_id;
  discovery::SourceLifecycleError error;
};

struct RuntimeError::Protected {
  sync_contracts::SnapshotImportProtectionReceipt protection;
  std::shared_ptr<const RuntimeError> inner;
};

struct RuntimeError::UnsettledRecovery {
  ManagedStateRecovery recovery;
};

}  // namespace orvane::bootstrap
