/*
 * Decides whether the application may start without a usable system Git, and runs a recommended
 * installer on request. The entry points that check, skip or install first take an operation
 * through begin_operation, which refuses instead of waiting. They then change the shared state in
 * short locked steps and return a snapshot or an outcome. Detection and the installer run between
 * those steps without the state mutex, so snapshot and request_shutdown keep working meanwhile.
 * The operation lock is taken before the state mutex, never after it. The shutdown flag is shared
 * with the running installer, and an installer that may still be alive is watched from a detached
 * thread.
 */
#include "orvane/git-prerequisite/git_prerequisite.hpp"

#include <pthread.h>

#include <exception>
#include <thread>

#include "orvane/base/try.hpp"
#include "orvane/host-services/process_text.hpp"
#include "prerequisite_state.hpp"

#ifndef ORVANE_GIT_DOWNLOAD_URL
// A build can define the macro itself to point users to another page; this is only the fallback.
#define ORVANE_GIT_DOWNLOAD_URL "https://git-scm.com/install/linux"
#endif

namespace orvane::git_prerequisite {

using git_contracts::GitInstallOutcome;
using git_contracts::GitPrerequisiteError;
using git_contracts::GitStartupEventKind;
using git_contracts::GitStartupSnapshot;
using git_contracts::StartupGate;
using git_contracts::StartupGitState;
using git_contracts::StartupOperationState;
using git_contracts::SystemGitStatus;

namespace {

// Upper bound on how much installer stderr may go into an error message.
constexpr std::size_t error_characters = 512;
// Pause between the watcher's polls, so the end of a lingering installer is noticed roughly a
// tenth of a second late.
constexpr std::chrono::milliseconds termination_check_interval{100};

GitPrerequisiteError error(std::string code, std::string message) {
  return GitPrerequisiteError(std::move(code), std::move(message));
}

GitPrerequisiteError state_unavailable() {
  return error("installer_failed", "Git prerequisite operation state is unavailable");
}

// Reduces a detection result to what the snapshot shows. A status that is not ready must carry an
// issue, because the pointer is dereferenced unchecked. Only the issue's code is kept here; its
// message reaches the user through last_error.
StartupGitState git_state_of(const SystemGitStatus& status) {
  if (const auto* ready = git_contracts::ready_git(status)) return StartupGitState::ready(ready->version);
  return StartupGitState::unavailable(git_contracts::git_issue(status)->code);
}

// The result of the installer run, before verification.
std::expected<GitInstallOutcome, GitPrerequisiteError> install_result(
    const std::expected<InstallerRun, host_services::ProcessError>& run, const InstallerCommand& command,
    const std::atomic<bool>& shutdown, git_contracts::SystemGitCapability& system_git) {
  // The process never gave an exit status. Its process code becomes the message and a gate code is
  // chosen from it: process_cancelled, for example, turns into install_interrupted with the
  // message "process_cancelled". Codes not matched below, such as a failed start, end up as
  // install_failed.
  if (!run) {
    std::string code(run.error().code());
    // Kept apart from the other failures because install compares this code to enter Terminating
    // and start the watcher.
    if (code == host_services::process_codes::termination_unconfirmed)
      return std::unexpected(error("install_termination_unconfirmed", code));
    if (code == host_services::process_codes::timed_out) return std::unexpected(error("install_timed_out", code));
    if (code == host_services::process_codes::cancelled) return std::unexpected(error("install_interrupted", code));
    return std::unexpected(error("install_failed", code));
  }
  // Tested before the exit status, so a run that ended during shutdown counts as interrupted even
  // if the installer succeeded or failed by itself.
  if (shutdown.load(std::memory_order_acquire))
    return std::unexpected(error("install_interrupted", "Installation was interrupted"));
  if (!run->success()) {
    // Prefers the installer's own words; a script that only does "exit 1" leaves the excerpt empty
    // and gets the general text.
    std::string message = host_services::output_excerpt(run->stderr, error_characters);
    return std::unexpected(error("install_failed", message.empty() ? "Git installation failed" : message));
  }
  // Success here only means that the system has taken over the installation, so looking for Git
  // now would be too early. The empty outcome tells install to wait for the system.
  if (command.awaits_system) return GitInstallOutcome();
  // A zero exit does not prove that Git works, so detection runs again instead of relying on the
  // answer remembered from before the installation.
  SystemGitStatus status = system_git.recheck();
  if (const auto* ready = git_contracts::ready_git(status)) return GitInstallOutcome(*ready);
  return std::unexpected(error("install_incomplete", "The installer finished, but Git is still unavailable"));
}

}  // namespace

std::string_view official_download_url() { return ORVANE_GIT_DOWNLOAD_URL; }

// Holds the operation lock for one gate operation; an exception escaping while it is held
// poisons the lock for good.
class GitPrerequisite::Operation {
public:
  // The count of exceptions in flight is taken as a baseline. The destructor compares against it,
  // so an exception that was already unwinding at this point does not poison the lock.
  Operation(std::unique_lock<std::mutex> lock, std::atomic<bool>& poisoned)
      : lock_(std::move(lock)), poisoned_(&poisoned), exceptions_(std::uncaught_exceptions()) {}
  // Moving empties the source's unique_lock, so the destructor of a moved-from operation sees no
  // owned lock and cannot poison anything.
  Operation(Operation&& other) noexcept = default;
  ~Operation() {
    // The flag is set before lock_ is released, since members are destroyed after this body.
    // Whoever takes the lock next therefore sees it.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
  }

private:
  std::unique_lock<std::mutex> lock_;
  std::atomic<bool>* poisoned_;
  int exceptions_;
};

GitPrerequisite::GitPrerequisite(std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                 std::shared_ptr<ProcessRunner> runner, InstallerDiscovery installers)
    : system_git_(std::move(system_git)), runner_(std::move(runner)), installers_(std::move(installers)),
      shared_(std::make_shared<GateShared>()) {
  shared_->state.official_url = std::string(official_download_url());
}

GitPrerequisite::~GitPrerequisite() {
  // The termination watcher may outlive the gate and still use the shared state, so the mutex is
  // needed even during destruction.
  std::lock_guard lock(shared_->mutex);
  for (const auto& subscriber : shared_->state.subscribers)
    if (auto receiver = subscriber.lock()) receiver->close();
}

std::shared_ptr<GitPrerequisite> GitPrerequisite::create(std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                                         const host_services::HostProcess& process) {
  return create(std::move(system_git), std::make_shared<HostProcessRunner>(process), discover_installers);
}

std::shared_ptr<GitPrerequisite> GitPrerequisite::create(std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                                         std::shared_ptr<ProcessRunner> runner,
                                                         InstallerDiscovery installers) {
  return std::make_shared<GitPrerequisite>(std::move(system_git), std::move(runner), std::move(installers));
}

// Grants the right to change the gate, or says why not. The refusals are ordered: busy, poisoned,
// shutting down, then a previous installer that has not ended. The returned Operation keeps the
// lock until it goes out of scope in the caller.
std::expected<GitPrerequisite::Operation, GitPrerequisiteError> GitPrerequisite::begin_operation() {
  // Never waits: an installation can hold the lock for minutes, and the caller should hear
  // installer_busy at once.
  std::unique_lock lock(operation_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(error("installer_busy", "A Git prerequisite operation is already running"));
  if (operation_poisoned_.load()) return std::unexpected(state_unavailable());
  if (shutdown_->load(std::memory_order_acquire))
    return std::unexpected(error("application_exiting", "Application shutdown is in progress"));
  {
    std::lock_guard state_lock(shared_->mutex);
    if (shared_->state.operation == StartupOperationState::Terminating)
      return std::unexpected(error("install_termination_unconfirmed", "The previous task has not ended"));
  }
  return Operation(std::move(lock), operation_poisoned_);
}

// Needs no operation, so it also answers during a check or an installation. While terminating it
// asks the runner as well, and so completes the termination even if no watcher thread could be
// started.
GitStartupSnapshot GitPrerequisite::snapshot() {
  bool terminating;
  {
    std::lock_guard lock(shared_->mutex);
    terminating = shared_->state.operation == StartupOperationState::Terminating;
  }
  // Called between the two locked sections so that the state mutex is not held while the runner
  // answers. If the watcher finishes the termination in this gap, finish_termination below finds
  // nothing to do.
  const bool still_unconfirmed = terminating && runner_->unconfirmed();
  std::lock_guard lock(shared_->mutex);
  if (terminating && !still_unconfirmed) shared_->state.finish_termination();
  GitStartupSnapshot result = shared_->state.snapshot();
  // Shutdown is laid over the copy only, not stored in the state. Copying the command and the
  // official page stay as they were, since neither starts an operation.
  if (shutdown_->load(std::memory_order_acquire)) {
    result.allowed_actions.install = false;
    result.allowed_actions.recheck = false;
    result.allowed_actions.skip = false;
    result.allowed_actions.open_guide = false;
  }
  return result;
}

void GitPrerequisite::request_shutdown() {
  std::lock_guard lock(shared_->mutex);
  // The exchange lets only the first call announce. Flipping the flag under the state mutex orders
  // it against the last step of install, which reads it under the same mutex.
  if (!shutdown_->exchange(true, std::memory_order_acq_rel))
    shared_->state.announce(GitStartupEventKind::Invalidated, false);
}

// Tells whether the application can exit without leaving an operation or installer behind. A
// poisoned lock counts as not ready, as does an installer whose end is unconfirmed.
bool GitPrerequisite::shutdown_ready() {
  {
    std::unique_lock lock(operation_lock_, std::try_to_lock);
    if (!lock.owns_lock() || operation_poisoned_.load()) return false;
  }
  return !runner_->unconfirmed();
}

std::shared_ptr<git_contracts::GitStartupEventReceiver> GitPrerequisite::subscribe() {
  auto receiver = std::make_shared<git_contracts::GitStartupEventReceiver>();
  std::lock_guard lock(shared_->mutex);
  // Only a weak reference is stored: the caller owns the receiver, and dropping it ends the
  // subscription. Earlier events are not replayed.
  shared_->state.subscribers.push_back(receiver);
  return receiver;
}

// Runs one detection and publishes its result; the caller must hold an Operation. detect_afresh
// chooses a new detection over the remembered status, and show_failure decides whether a missing
// Git appears as a failed operation with an error or just as an idle, pending gate. If detection
// throws, the state stays at Checking.
void GitPrerequisite::check(bool detect_afresh, bool show_failure) {
  {
    std::lock_guard lock(shared_->mutex);
    PrerequisiteState& state = shared_->state;
    // Also reopens a skipped gate, so the user has to skip again if Git is still missing.
    state.gate = StartupGate::Pending;
    state.operation = StartupOperationState::Checking;
    state.last_error.reset();
    state.announce(GitStartupEventKind::Progress, false);
  }
  // Runs without the state mutex, since detection and installer discovery may start processes and
  // snapshot must be able to show Checking.
  SystemGitStatus status = detect_afresh ? system_git_->recheck() : system_git_->status();
  std::optional<InstallerCommand> recommendation;
  if (git_contracts::git_issue(status) != nullptr) {
    std::vector<InstallerCommand> found = installers_(*runner_);
    // The order of discovery is the order of preference: only the first installer is offered.
    if (!found.empty()) recommendation = std::move(found.front());
  }

  std::lock_guard lock(shared_->mutex);
  PrerequisiteState& state = shared_->state;
  const StartupGitState before = state.git;
  // Raised by every check, even if the same installer is found again. A first check gives
  // reference 1 and a second gives 2, after which an install request with 1 is refused as stale.
  state.recommendation_revision += 1;
  state.recommendation = std::move(recommendation);
  state.git = git_state_of(status);
  if (git_contracts::ready_git(status) != nullptr) {
    state.gate = StartupGate::Satisfied;
    state.operation = StartupOperationState::Idle;
    state.last_error.reset();
  } else {
    const auto* issue = git_contracts::git_issue(status);
    state.gate = StartupGate::Pending;
    if (show_failure) {
      state.operation = StartupOperationState::Failed;
      state.last_error = error(issue->code, issue->message);
    } else {
      state.operation = StartupOperationState::Idle;
      state.last_error.reset();
    }
  }
  state.announce(GitStartupEventKind::Completed, state.git != before);
}

std::expected<GitStartupSnapshot, GitPrerequisiteError> GitPrerequisite::initialize() {
  try {
    ORVANE_TRY(operation, begin_operation());
    bool unknown;
    {
      std::lock_guard lock(shared_->mutex);
      // Only a gate that has never been checked runs detection; later calls just return the
      // current snapshot without new events.
      unknown = shared_->state.git.state == StartupGitState::Kind::Unknown;
    }
    if (unknown) check(false, false);
    return snapshot();
  } catch (...) {
    // The Operation has been unwound by now and has poisoned the lock, so later operations get
    // this same error.
    return std::unexpected(state_unavailable());
  }
}

std::expected<GitStartupSnapshot, GitPrerequisiteError> GitPrerequisite::open_snapshot() {
  try {
    ORVANE_TRY(operation, begin_operation());
    // Detects afresh but keeps a missing Git quiet, because opening the view is not a user's
    // request to verify.
    check(true, false);
    return snapshot();
  } catch (...) {
    return std::unexpected(state_unavailable());
  }
}

std::expected<GitStartupSnapshot, GitPrerequisiteError> GitPrerequisite::recheck_snapshot() {
  try {
    ORVANE_TRY(operation, begin_operation());
    // An explicit recheck: Git still missing is reported as a failure with the issue's code and
    // message.
    check(true, true);
    return snapshot();
  } catch (...) {
    return std::unexpected(state_unavailable());
  }
}

std::expected<GitStartupSnapshot, GitPrerequisiteError> GitPrerequisite::skip_snapshot() {
  try {
    ORVANE_TRY(operation, begin_operation());
    {
      std::lock_guard lock(shared_->mutex);
      PrerequisiteState& state = shared_->state;
      // Requires an unavailable Git, a pending gate and a settled operation, so a second skip in a
      // row is refused. This normal return releases the lock without poisoning it.
      if (!state.allowed_actions().skip) return std::unexpected(error("action_unavailable", "Skipping is unavailable"));
      state.gate = StartupGate::Skipped;
      state.announce(GitStartupEventKind::Invalidated, false);
    }
    return snapshot();
  } catch (...) {
    return std::unexpected(state_unavailable());
  }
}

// Turns exceptions into an error. The catch sits outside install so that the Operation held there
// is unwound, and the lock poisoned, before the error is returned.
std::expected<GitInstallOutcome, GitPrerequisiteError> GitPrerequisite::install_recommended(std::uint64_t reference) {
  try {
    return install(reference);
  } catch (...) {
    return std::unexpected(state_unavailable());
  }
}

std::expected<GitInstallOutcome, GitPrerequisiteError> GitPrerequisite::install(std::uint64_t reference) {
  ORVANE_TRY(operation, begin_operation());

  InstallerCommand command;
  {
    std::lock_guard lock(shared_->mutex);
    PrerequisiteState& state = shared_->state;
    // The reference must match the recommendation the user saw, so that a command replaced by a
    // later check is never run. Refusals here and below leave the state and its last error
    // untouched.
    if (!state.recommendation || reference != state.recommendation_revision)
      return std::unexpected(error("recommendation_stale", "The installation recommendation has changed"));
    if (!state.allowed_actions().install)
      return std::unexpected(error("action_unavailable", "Installation is unavailable"));
    // Copied because the state mutex is released before the command runs.
    command = *state.recommendation;
    state.gate = StartupGate::Pending;
    state.operation = StartupOperationState::Installing;
    state.last_error.reset();
    state.announce(GitStartupEventKind::Progress, false);
  }

  std::expected<InstallerRun, host_services::ProcessError> run = runner_->install(command, shutdown_);
  std::expected<GitInstallOutcome, GitPrerequisiteError> result = install_result(run, command, *shutdown_, *system_git_);
  // Read after install_result, whose recheck may have updated the remembered status.
  SystemGitStatus status = system_git_->status();

  {
    std::lock_guard lock(shared_->mutex);
    PrerequisiteState& state = shared_->state;
    // Shutdown may have begun after install_result tested the flag, for example during its
    // recheck. A success or handover is then turned into an interruption before it is published.
    if (result && shutdown_->load(std::memory_order_acquire))
      result = std::unexpected(error("install_interrupted", "The installation was interrupted during verification"));
    const StartupGitState before = state.git;
    state.git = git_state_of(status);
    if (!result) {
      const bool terminating = result.error().code() == "install_termination_unconfirmed";
      state.operation = terminating ? StartupOperationState::Terminating : StartupOperationState::Failed;
      state.last_error = result.error();
      // An unconfirmed termination is announced as Progress because the operation is not over;
      // finish_termination sends the Completed event later.
      state.announce(terminating ? GitStartupEventKind::Progress : GitStartupEventKind::Completed, state.git != before);
    } else if (!result->has_value()) {
      // The gate stays pending and the recommendation stays copyable, but allowed_actions offers
      // no second install in this state.
      state.operation = StartupOperationState::AwaitingSystem;
      state.announce(GitStartupEventKind::Completed, state.git != before);
    } else {
      state.git = StartupGitState::ready((*result)->version);
      state.gate = StartupGate::Satisfied;
      state.operation = StartupOperationState::Idle;
      state.recommendation.reset();
      // Together with the reset, this makes the used reference stale for good.
      state.recommendation_revision += 1;
      state.announce(GitStartupEventKind::Completed, state.git != before);
    }
  }

  // Started after the state mutex is released, as the watcher needs it to finish.
  if (!result && result.error().code() == "install_termination_unconfirmed") start_termination_watch();
  return result;
}

void GitPrerequisite::start_termination_watch() {
  // The thread gets its own shares of the runner and the state instead of the gate, so it may go
  // on after the gate is destroyed.
  std::shared_ptr<ProcessRunner> runner = runner_;
  std::shared_ptr<GateShared> shared = shared_;
  // Starting a thread can throw. Let out of here, the exception would poison the operation lock
  // and replace the installer's real result.
  try {
    std::thread([runner, shared] {
      // Thread names are at most 15 characters here.
      pthread_setname_np(pthread_self(), std::string("git-install-termination").substr(0, 15).c_str());
      while (runner->unconfirmed()) std::this_thread::sleep_for(termination_check_interval);
      std::lock_guard lock(shared->mutex);
      shared->state.finish_termination();
    }).detach();
  } catch (...) {
    // The next snapshot finishes the termination instead.
  }
}

}  // namespace orvane::git_prerequisite
