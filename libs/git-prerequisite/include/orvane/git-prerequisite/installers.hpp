#pragma once
// The installers the git start-up gate can recommend, and the port through which it runs them.
//
// On Linux installing git needs root, so no installer runs: where the distribution's package
// manager is present the gate recommends its package as a command to copy
// ("sudo apt-get install git"), and the install action stays unavailable.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/git-contracts/git_startup.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::git_prerequisite {

struct InstallerCommand {
  git_contracts::GitInstaller installer;        // what the user sees
  std::optional<std::filesystem::path> program;  // absolute; absent when it cannot run here
  std::vector<std::string> args;
  bool awaits_system = false;  // hands over to a system installer and returns before git is installed
};

// What the gate keeps of a run: standard error and the raw wait status (standard output is
// discarded).
struct InstallerRun {
  std::vector<std::uint8_t> stderr;
  int status = 0;
  bool success() const;
};

class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  // A 32 KiB output cap, own process group, no cancel flag.
  virtual std::expected<InstallerRun, host_services::ProcessError> run(const std::filesystem::path& program,
                                                                       const std::vector<std::string>& args,
                                                                       std::chrono::nanoseconds timeout) = 0;
  // The installer with a 900 s time-out and a 32 KiB cap; no own process group when it
  // awaits the system.
  virtual std::expected<InstallerRun, host_services::ProcessError> install(const InstallerCommand& command,
                                                                           host_services::CancelFlag cancel) = 0;
  // Whether the gate's scope still holds an installer whose kill is unconfirmed.
  virtual bool unconfirmed() = 0;
};

// Runs on a scope of the runtime's runner made for the gate alone.
class HostProcessRunner final : public ProcessRunner {
public:
  explicit HostProcessRunner(const host_services::HostProcess& process) : scope_(process.scope()) {}
  std::expected<InstallerRun, host_services::ProcessError> run(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               std::chrono::nanoseconds timeout) override;
  std::expected<InstallerRun, host_services::ProcessError> install(const InstallerCommand& command,
                                                                   host_services::CancelFlag cancel) override;
  bool unconfirmed() override { return scope_.has_unconfirmed_processes(); }

private:
  host_services::HostProcess scope_;
};

// Finds the installers to offer, best first.
using InstallerDiscovery = std::function<std::vector<InstallerCommand>(ProcessRunner& runner)>;

// Whether the helper runs "--version" successfully within 3 s.
bool helper_works(ProcessRunner& runner, const std::filesystem::path& helper);

// This system's installers: the distribution's package when apt-get works (copy only), else none.
std::vector<InstallerCommand> discover_installers(ProcessRunner& runner);

}  // namespace orvane::git_prerequisite
