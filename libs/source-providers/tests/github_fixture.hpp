#pragma once
// GitHub sources without the network: a "git" wrapper that rewrites the SSH remotes of the
// GitHub host to a local base address before running the real git with every hardened option
// unchanged, and a system git handle whose status the test chooses.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "git_fixture.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/git-contracts/system_git.hpp"

namespace orvane::source_providers::testing {

class FixedSystemGit final : public git_contracts::SystemGitCapability {
public:
  explicit FixedSystemGit(git_contracts::SystemGitStatus status) : status_(std::move(status)) {}
  git_contracts::SystemGitStatus status() override {
    ++calls;
    return status_;
  }
  git_contracts::SystemGitStatus recheck() override { return status(); }
  int calls = 0;

private:
  git_contracts::SystemGitStatus status_;
};

inline std::shared_ptr<FixedSystemGit> ready_system_git(const std::filesystem::path& git) {
  return std::make_shared<FixedSystemGit>(git_contracts::SystemGitReady{git, "git version 2.39.5"});
}

// "git@<github host>:owner/name.git" runs against "<base>owner/name.git"; `body` runs after git
// with its status in $status (e.g. to hold a subcommand), and `log` (if given) records each run.
inline void write_github_git(const std::filesystem::path& path, std::string_view base, std::string_view body = {},
                             const std::filesystem::path& log = {}) {
  std::string script;
  if (!log.empty()) script += "echo \"$*\" >> '" + log.string() + "'\n";
  script += system_git.string() + " -c 'url." + std::string(base) + ".insteadOf=git@" +
            std::string(base::github_host) + ":' \"$@\"\nstatus=$?\n" + std::string(body) + "exit $status\n";
  write_script(path, script);
}

inline std::string github_remote(std::string_view path) {
  return "git@" + std::string(base::github_host) + ":" + std::string(path);
}

}  // namespace orvane::source_providers::testing
