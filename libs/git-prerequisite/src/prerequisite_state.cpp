/*
 * Derives what the user may do from the gate's state, builds snapshots of it and tells subscribers
 * about changes. The functions take no lock themselves, so callers hold GateShared::mutex. Writers
 * change the fields first and announce afterwards, which gives each notice the revision that a
 * following snapshot will show.
 */
#include "prerequisite_state.hpp"

namespace orvane::git_prerequisite {

using git_contracts::GitStartupEventKind;
using git_contracts::StartupGitState;
using git_contracts::StartupOperationState;

void PrerequisiteState::announce(GitStartupEventKind kind, bool git_changed) {
  ++revision;
  git_contracts::GitStartupEvent event{revision, kind, git_changed};
  // One pass both delivers and cleans up: the predicate sends to a live receiver and returns false
  // to keep it, or returns true to erase one that is gone.
  std::erase_if(subscribers, [&](const std::weak_ptr<git_contracts::GitStartupEventReceiver>& subscriber) {
    std::shared_ptr<git_contracts::GitStartupEventReceiver> receiver = subscriber.lock();
    if (!receiver) return true;
    receiver->send(event);
    return false;
  });
}

git_contracts::StartupAllowedActions PrerequisiteState::allowed_actions() const {
  // A choice is needed only while Git is known to be missing and the gate is neither satisfied nor
  // skipped.
  const bool open = git.state == StartupGitState::Kind::Unavailable && gate == git_contracts::StartupGate::Pending;
  const bool offered = open && recommendation.has_value();
  // Leaves out Checking, Installing and Terminating, during which no new operation may begin.
  const bool settled = operation == StartupOperationState::Idle || operation == StartupOperationState::AwaitingSystem ||
                       operation == StartupOperationState::Failed;
  const bool runnable = offered && recommendation->program.has_value();
  git_contracts::StartupAllowedActions actions;
  // Stricter than settled: while the system is still installing, starting the installer again is
  // not offered, though recheck and skip are.
  actions.install =
      runnable && (operation == StartupOperationState::Idle || operation == StartupOperationState::Failed);
  actions.recheck = settled;
  actions.skip = open && settled;
  actions.copy = offered;
  actions.official = git.state != StartupGitState::Kind::Ready;
  actions.open_guide = settled;
  return actions;
}

git_contracts::GitStartupSnapshot PrerequisiteState::snapshot() const {
  git_contracts::GitStartupSnapshot result;
  result.revision = revision;
  result.git = git;
  result.gate = gate;
  result.operation = operation;
  // The revision doubles as the reference that the caller hands back to install_recommended.
  if (recommendation) result.recommendation = git_contracts::GitRecommendation{recommendation_revision, recommendation->installer};
  result.allowed_actions = allowed_actions();
  result.official_url = official_url;
  result.error = last_error;
  return result;
}

void PrerequisiteState::finish_termination() {
  // Both the watcher and a snapshot may report the end; the second finds another operation state
  // and must not announce again or overwrite it.
  if (operation != StartupOperationState::Terminating) return;
  operation = StartupOperationState::Failed;
  last_error = git_contracts::GitPrerequisiteError("install_interrupted", "The interrupted installation task has ended");
  announce(GitStartupEventKind::Completed, false);
}

}  // namespace orvane::git_prerequisite
