#pragma once
// The recovery of library content that is gone: every library skill whose artifact is missing
// is rebuilt from its version in the version repository, under the mutation lock. A skill whose
// bytes are nowhere is one failure of the report (kind "artifact", the skill's id, the text
// naming the skill and the hash); the others are still rebuilt.

#include <expected>
#include <filesystem>
#include <vector>

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/recovery.hpp"

namespace orvane::persistence::lifecycle {

std::expected<std::vector<state::RecoveryFailure>, LifecycleError> restore_missing_artifacts(
    const state::ManagedStorage& storage, const std::filesystem::path& git_executable);

}  // namespace orvane::persistence::lifecycle
