/*
 * Runs installers and small helper programs as bounded child processes, and finds the installer to
 * recommend. HostProcessRunner starts both through one process scope and reduces their output to
 * stderr and the wait status. Discovery probes apt-get through the runner it is given and returns
 * a command for the user to copy, not one that can be started.
 */
#include "orvane/git-prerequisite/installers.hpp"

#include <sys/wait.h>

namespace orvane::git_prerequisite {

using host_services::HostProcessCommand;
using host_services::HostProcessOutput;
using host_services::ProcessError;

namespace {

constexpr std::uint64_t output_cap = 32 * 1024;
// Fifteen minutes, as an installer may have to download and unpack; a helper that only prints its
// version gets three seconds.
constexpr std::chrono::seconds install_timeout{900};
constexpr std::chrono::seconds helper_timeout{3};

// Passes process errors on unchanged and keeps just what the gate judges a run by.
std::expected<InstallerRun, ProcessError> kept(std::expected<HostProcessOutput, ProcessError> output) {
  if (!output) return std::unexpected(output.error());
  return InstallerRun{std::move(output->stderr), output->status};
}

}  // namespace

// The status is a raw wait status, not an exit code, so it must go through the macros. A process
// killed by a signal fails the first test.
bool InstallerRun::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::expected<InstallerRun, ProcessError> HostProcessRunner::run(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args,
                                                                 std::chrono::nanoseconds timeout) {
  return kept(scope_.run(HostProcessCommand(program).args(args).timeout(timeout).output_limit(output_cap)));
}

std::expected<InstallerRun, ProcessError> HostProcessRunner::install(const InstallerCommand& command,
                                                                     host_services::CancelFlag cancel) {
  // A copy-only recommendation has no program; this keeps the optional from being dereferenced
  // empty.
  if (!command.program) return std::unexpected(ProcessError(std::string(host_services::process_codes::start_failed)));
  // Only an installer that does its own work gets its own process group; one that hands over to
  // the system does not.
  return kept(scope_.run(HostProcessCommand(*command.program)
                             .args(command.args)
                             .timeout(install_timeout)
                             .output_limit(output_cap)
                             .own_process_group(!command.awaits_system),
                         std::move(cancel)));
}

bool helper_works(ProcessRunner& runner, const std::filesystem::path& helper) {
  std::error_code error;
  // The error_code overload makes an unreadable path count as not working instead of throwing.
  if (!helper.is_absolute() || !std::filesystem::is_regular_file(helper, error)) return false;
  std::expected<InstallerRun, ProcessError> result = runner.run(helper, {"--version"}, helper_timeout);
  return result && result->success();
}

std::vector<InstallerCommand> discover_installers(ProcessRunner& runner) {
  const std::filesystem::path apt_get = "/usr/bin/apt-get";
  if (!helper_works(runner, apt_get)) return {};
  // The program is left unset, so allowed_actions permits copying this command but never
  // installing with it.
  InstallerCommand package;
  package.installer = {git_contracts::GitInstallerId::Apt, "APT", "sudo apt-get install git"};
  return {package};
}

}  // namespace orvane::git_prerequisite
