#pragma once
// SystemGit: finds a usable git executable, proves it by running "--version", remembers it and
// offers it through SystemGitCapability.
//
// Candidates, in order: every absolute directory of PATH joined with "git", then /usr/bin/git,
// /usr/local/bin/git, ~/.local/bin/git and /home/linuxbrew/.linuxbrew/bin/git, repeats removed.
// The first candidate that is an existing regular file, runs within 3 s, exits successfully and
// prints an acceptable version line wins. Detection runs outside the status mutex; status and
// recheck may be called from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::host_services {

namespace system_git {

using ProcessOutput = HostProcessOutput;

// The port through which detection runs programs.
class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  virtual std::expected<ProcessOutput, ProcessError> run(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::nanoseconds timeout) = 0;
};

// Runs through a HostProcess with the git environment, an 8,192-byte output cap, its own
// process group and no cancel flag.
class HostProcessRunner final : public ProcessRunner {
public:
  explicit HostProcessRunner(HostProcess process) : process_(std::move(process)) {}
  std::expected<ProcessOutput, ProcessError> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::nanoseconds timeout) override;

private:
  HostProcess process_;
};

}  // namespace system_git

// The candidate list for a PATH value and a home folder (empty: no home-relative folder).
std::vector<std::filesystem::path> system_candidates(std::string_view path_variable,
                                                     const std::filesystem::path& home);
// The candidate list of this process's PATH and HOME.
std::vector<std::filesystem::path> environment_candidates();

// Whether the trimmed output of "git --version" is an acceptable version line.
bool is_valid_git_version(std::string_view text);

class SystemGit final : public git_contracts::SystemGitCapability {
public:
  using CandidateSource = std::function<std::vector<std::filesystem::path>()>;

  // Collects the candidates of this process's environment and detects once, synchronously.
  static std::shared_ptr<SystemGit> with_process(HostProcess process);
  // The same, with the first detection running on its own thread from now on: the caller goes on
  // with its own start while git answers, and the first status or recheck waits for that detection.
  static std::shared_ptr<SystemGit> detecting_with_process(HostProcess process);
  // The same, detecting only when first asked (status or recheck): for a process that may never
  // need git, which then starts no thread and runs no git.
  static std::shared_ptr<SystemGit> detecting_on_first_use(HostProcess process);
  // The same over any runner and candidate source (the source is asked again by each recheck).
  static std::shared_ptr<SystemGit> with_runner(std::shared_ptr<system_git::ProcessRunner> runner,
                                                CandidateSource candidates);

  git_contracts::SystemGitStatus status() override;
  git_contracts::SystemGitStatus recheck() override;

  // The candidates found when this object was built.
  const std::vector<std::filesystem::path>& candidates() const { return candidates_; }

  SystemGit(std::shared_ptr<system_git::ProcessRunner> runner, CandidateSource source);
  ~SystemGit() override;
  SystemGit(const SystemGit&) = delete;
  SystemGit& operator=(const SystemGit&) = delete;

private:
  git_contracts::SystemGitStatus detect(const std::vector<std::filesystem::path>& candidates) const;
  void remember(const git_contracts::SystemGitStatus& status);
  // Waits for the first detection when it runs on its own thread; when it waits for the first
  // use, runs it here if `detect` says so (a recheck detects anyway, and an ending object never).
  void settle(bool detect);

  std::shared_ptr<system_git::ProcessRunner> runner_;
  CandidateSource source_;
  std::vector<std::filesystem::path> candidates_;
  std::mutex mutex_;
  bool poisoned_ = false;  // set when a thread failed while holding the mutex
  git_contracts::SystemGitStatus remembered_;
  std::thread first_detection_;
  bool detect_on_first_use_ = false;
  std::once_flag settled_;
};

}  // namespace orvane::host_services
