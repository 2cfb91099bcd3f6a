#pragma once
// GitPrerequisite: the object behind the git start-up screen. A small state machine over the
// system git port: it checks for git, recommends an installer when there is none, runs it on
// request and verifies the result, and lets the user recheck or skip. Every change increases
// the snapshot's revision and is announced to every live subscriber.
//
// One gate operation runs at a time (initialize, open, recheck, skip, install); a second one
// fails at once with "installer_busy". snapshot, subscribe, request_shutdown and shutdown_ready
// never wait for a running operation. No lock is held while a program runs.

#include <atomic>
#include <memory>
#include <mutex>

#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/git-prerequisite/installers.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::git_prerequisite {

// The address of the official git download page (a build setting).
std::string_view official_download_url();

struct GateShared;

class GitPrerequisite final : public git_contracts::GitPrerequisiteCapability {
public:
  // Over the system git and the runtime's runner (the gate takes a scope of its own); no
  // program runs until the first operation.
  static std::shared_ptr<GitPrerequisite> create(std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                                 const host_services::HostProcess& process);
  // Over any runner and installer discovery.
  static std::shared_ptr<GitPrerequisite> create(std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                                 std::shared_ptr<ProcessRunner> runner,
                                                 InstallerDiscovery installers = discover_installers);

  GitPrerequisite(std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                  std::shared_ptr<ProcessRunner> runner, InstallerDiscovery installers);
  ~GitPrerequisite() override;

  git_contracts::GitStartupSnapshot snapshot() override;
  void request_shutdown() override;
  bool shutdown_ready() override;
  std::expected<git_contracts::GitStartupSnapshot, git_contracts::GitPrerequisiteError> initialize() override;
  std::expected<git_contracts::GitInstallOutcome, git_contracts::GitPrerequisiteError> install_recommended(
      std::uint64_t reference) override;
  std::shared_ptr<git_contracts::GitStartupEventReceiver> subscribe() override;
  std::expected<git_contracts::GitStartupSnapshot, git_contracts::GitPrerequisiteError> recheck_snapshot() override;
  std::expected<git_contracts::GitStartupSnapshot, git_contracts::GitPrerequisiteError> open_snapshot() override;
  std::expected<git_contracts::GitStartupSnapshot, git_contracts::GitPrerequisiteError> skip_snapshot() override;

private:
  class Operation;
  std::expected<Operation, git_contracts::GitPrerequisiteError> begin_operation();
  void check(bool detect_afresh, bool show_failure);
  std::expected<git_contracts::GitInstallOutcome, git_contracts::GitPrerequisiteError> install(
      std::uint64_t reference);
  void start_termination_watch();

  std::shared_ptr<git_contracts::SystemGitCapability> system_git_;
  std::shared_ptr<ProcessRunner> runner_;
  InstallerDiscovery installers_;
  std::shared_ptr<GateShared> shared_;
  std::mutex operation_lock_;
  std::atomic<bool> operation_poisoned_{false};
  std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvane::git_prerequisite
