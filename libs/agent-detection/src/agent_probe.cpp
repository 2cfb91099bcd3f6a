// Probing one agent: find its tool in the search directories and check by running it that it
// is a working executable, within the probe budget.

#include <algorithm>
#include <chrono>

#include "file_facts.hpp"
#include "orvane/agent-contracts/text_decoding.hpp"
#include "orvane/agent-detection/agent_installation_detector.hpp"

namespace orvane::agent_detection {

namespace fs = std::filesystem;
using namespace agent_contracts;
using host_services::HostProcess;
using host_services::HostProcessCommand;
using host_services::HostProcessOutput;
using host_services::ProcessError;
using Clock = std::chrono::steady_clock;

namespace {

// Letters, digits and hyphens only. Without "/" and "." a name cannot lead out of the folder it is
// joined to.
bool usable_program_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// One deadline for all runs of an agent, on the steady clock so that changes to the system time do
// not move it.
class Budget {
public:
  explicit Budget(std::chrono::milliseconds total) : deadline_(Clock::now() + total) {}
  std::chrono::nanoseconds remaining() const {
    // Stops at zero, because a negative time left would otherwise be handed on as a timeout.
    return std::max(std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(deadline_ - Clock::now()));
  }
  bool exhausted() const { return remaining() <= std::chrono::nanoseconds::zero(); }

private:
  Clock::time_point deadline_;
};

// Holds references only, so it must not outlive the loop pass in which it is built.
struct ProbeRun {
  const HostProcess& process;
  const fs::path& candidate;
  const std::string& path_value;
  const DetectionLimits& limits;
  const Budget& budget;

  std::expected<HostProcessOutput, ProcessError> once(std::string_view argument) const {
    if (budget.exhausted()) return std::unexpected(ProcessError("agent_probe_budget_exhausted"));
    // A run gets the smaller of its own limit and what is left: with 3 s remaining, the default
    // limit of 4 s shrinks to 3 s.
    const auto timeout = std::min<std::chrono::nanoseconds>(budget.remaining(), limits.run_timeout);
    auto command = HostProcessCommand(candidate)
                       .arg(std::string(argument))
                       .env("PATH", path_value)
                       .timeout(timeout)
                       .output_limit(limits.output_limit);
    return process.run(command);
  }
};

std::string output_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(trim_white_space(decode_utf8_lossy(bytes)));
}

}  // namespace

// Tries the names in order, each through all folders, and returns the first tool that works.
// Earlier failures are remembered but do not stop the search.
AgentInstallationStatus AgentInstallationDetector::probe_agent(const std::vector<std::string>& program_names,
                                                              const std::vector<fs::path>& directories) const {
  // With no names nothing was looked for, so NotFound would claim too much.
  if (program_names.empty()) return ProbeFailed{};
  const Budget budget(limits_.probe_budget);
  const HostProcess scope = process_.scope();
  bool failed = false;

  for (const auto& name : program_names) {
    if (!usable_program_name(name)) {
      failed = true;
      continue;
    }
    for (const auto& directory : directories) {
      // Folders not yet visited may hold the tool, so running out of time counts as a failure and
      // not as absence.
      if (budget.exhausted()) return ProbeFailed{};
      const fs::path candidate = directory / name;
      const detail::Look look = detail::look_at(candidate);
      if (look.outcome == detail::LookOutcome::Failed) {
        failed = true;
        continue;
      }
      if (look.outcome == detail::LookOutcome::Absent || !look.facts.regular) continue;
      const auto canonical = detail::canonical_path(candidate);
      if (!canonical) {
        failed = true;
        continue;
      }
      if (!look.facts.executable) continue;

      const std::string path_value = execution_path(candidate, directories, environment_);
      const ProbeRun run{scope, candidate, path_value, limits_, budget};
      auto version = run.once("--version");
      // Just a timeout earns a second try. With the default limits, two full timeouts of 4 s use
      // up the budget of 8 s, so --help below then fails without starting a process.
      if (!version && version.error().code() == host_services::process_codes::timed_out) version = run.once("--version");
      const bool version_ok = version && version->success();
      if (!version_ok) {
        // A tool that rejects --version still counts as working if --help succeeds, but its
        // version text stays empty.
        auto help = run.once("--help");
        if (!help || !help->success()) {
          failed = true;
          continue;
        }
      }

      // The file must still be the one that was checked before it ran.
      const detail::Look again = detail::look_at(candidate);
      const auto canonical_again = detail::canonical_path(candidate);
      if (again.outcome != detail::LookOutcome::Found || !again.facts.regular || again.facts.size != look.facts.size ||
          again.facts.modified != look.facts.modified || canonical_again != canonical) {
        failed = true;
        continue;
      }

      std::string version_text;
      if (version_ok) {
        version_text = output_text(version->stdout);
        // Some tools print their version to standard error, so that is read when standard output
        // holds nothing but white space.
        if (version_text.empty()) version_text = output_text(version->stderr);
      }
      return Installed{candidate, *canonical, std::move(version_text), path_value, look.facts.modified,
                       look.facts.size};
    }
  }
  // NotFound is returned only when no name was unusable and no candidate failed a look or a run.
  // Otherwise a tool may exist, and ProbeFailed brings an earlier retry.
  if (failed) return ProbeFailed{};
  return NotFound{};
}

}  // namespace orvane::agent_detection
