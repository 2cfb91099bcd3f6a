/*
 * Lets the gate tests control detection and installers without touching the real system.
 * FakeSystemGit separates the remembered status from what the next recheck will find, so a test
 * can make Git appear at a chosen moment. The installer helpers wrap shell scripts as commands,
 * and offering turns one command into a discovery that always finds it.
 */
#pragma once
// Fakes the gate tests share: a system git whose answers the test sets, and installer scripts.

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "orvane/base/temporary_directory.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/git-prerequisite/git_prerequisite.hpp"

namespace orvane::git_prerequisite::testing {

inline git_contracts::SystemGitStatus missing_git() {
  return git_contracts::GitPrerequisiteIssue{"git_unavailable", "Git was not found on this system"};
}
inline git_contracts::SystemGitStatus ready_git(std::string version = "git version 2.39.5") {
  return git_contracts::SystemGitReady{"/usr/bin/git", std::move(version)};
}

// Answers status from the remembered value and copies the prepared value over it on recheck. Both
// start equal, so Git's state changes only after find_next and a recheck.
class FakeSystemGit final : public git_contracts::SystemGitCapability {
public:
  explicit FakeSystemGit(git_contracts::SystemGitStatus initial) : remembered_(initial), next_(initial) {}

  git_contracts::SystemGitStatus status() override {
    std::lock_guard lock(mutex_);
    ++status_calls;
    return remembered_;
  }
  git_contracts::SystemGitStatus recheck() override {
    // Runs before the mutex is taken and before the call is counted, so the hook may look at the
    // gate, or throw to imitate a detection that dies.
    if (during_recheck) during_recheck();
    std::lock_guard lock(mutex_);
    ++recheck_calls;
    remembered_ = next_;
    return remembered_;
  }
  // What the next recheck finds.
  void find_next(git_contracts::SystemGitStatus status) {
    std::lock_guard lock(mutex_);
    next_ = std::move(status);
  }

  std::function<void()> during_recheck;
  int status_calls = 0;
  int recheck_calls = 0;

private:
  std::mutex mutex_;
  git_contracts::SystemGitStatus remembered_;
  git_contracts::SystemGitStatus next_;
};

inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream is closed at the end of this statement, before the script can be run;
  // Linux refuses to execute a file still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// An installer that does the work itself: after exit 0 the gate verifies Git.
inline InstallerCommand homebrew(const std::filesystem::path& program) {
  return {{git_contracts::GitInstallerId::Homebrew, "Homebrew", "brew install git"}, program, {"install", "git"}, false};
}
// An installer that only hands over: the last field, awaits_system, makes exit 0 lead to
// AwaitingSystem.
inline InstallerCommand xcode(const std::filesystem::path& program) {
  return {{git_contracts::GitInstallerId::XcodeCommandLineTools, "Xcode Command Line Tools", "xcode-select --install"},
          program,
          {"--install"},
          true};
}

inline InstallerDiscovery offering(InstallerCommand command) {
  // Ignores the runner and returns a fresh copy each time, so every check offers the same command
  // under a new reference.
  return [command](ProcessRunner&) { return std::vector<InstallerCommand>{command}; };
}

}  // namespace orvane::git_prerequisite::testing
