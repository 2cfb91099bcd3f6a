#pragma once
// The recorded version history against the version repository, for recovery: refs that are
// gone while their commits remain are made again from the newest recorded version of each
// skill; a repository that is lost, or a ref whose commit is gone too, stays one failure of the
// report (kind "version_history", its state "repository_missing" or "refs_missing", the text
// naming the folder and what to do next). Nothing is made when no version is recorded.

#include <expected>
#include <filesystem>
#include <vector>

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/recovery.hpp"

namespace orvane::persistence::lifecycle {

std::expected<std::vector<state::RecoveryFailure>, LifecycleError> mend_version_history(
    const state::ManagedStorage& storage, const std::filesystem::path& git_executable);

}  // namespace orvane::persistence::lifecycle
