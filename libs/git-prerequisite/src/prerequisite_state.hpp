#pragma once
// The gate's state, guarded by GateShared::mutex and shared with the termination watcher.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/git-prerequisite/installers.hpp"

namespace orvane::git_prerequisite {

struct PrerequisiteState {
  git_contracts::StartupGitState git;
  std::string official_url;
  std::vector<std::weak_ptr<git_contracts::GitStartupEventReceiver>> subscribers;
  std::optional<InstallerCommand> recommendation;
  std::optional<git_contracts::GitPrerequisiteError> last_error;
  std::uint64_t revision = 0;
  std::uint64_t recommendation_revision = 0;
  git_contracts::StartupGate gate = git_contracts::StartupGate::Pending;
  git_contracts::StartupOperationState operation = git_contracts::StartupOperationState::Idle;

  // Increases the revision and sends the notice to every live subscriber (dropping the gone).
  void announce(git_contracts::GitStartupEventKind kind, bool git_changed);
  git_contracts::StartupAllowedActions allowed_actions() const;
  git_contracts::GitStartupSnapshot snapshot() const;
  // Only while terminating: the installer has ended at last.
  void finish_termination();
};

struct GateShared {
  std::mutex mutex;
  PrerequisiteState state;
};

}  // namespace orvane::git_prerequisite
