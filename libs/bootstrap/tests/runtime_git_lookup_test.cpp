// A runtime opened to look for git on first use runs no git for a snapshot (nothing it builds
// asks for git's availability) and looks once something asks; one opened the usual way looks
// beside its opening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"
#include "storage_waits.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;

struct GitRuns {
  std::size_t after_snapshot = 0;
  std::size_t after_recovery = 0;
  std::size_t after_close = 0;
};

// Opens a runtime with a git first on PATH that counts its runs, takes a snapshot, then runs
// recovery (which asks for git).
GitRuns git_runs_with(bool detect_git_on_first_use) {
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-git-lookup-");
  const fs::path runs = root.path() / "runs";
  fs::create_directories(root.path() / "bin");
  std::ofstream(root.path() / "bin" / "git") << "#!/bin/sh\necho run >> '" << runs.string()
                                             << "'\nexec /usr/bin/git \"$@\"\n";
  fs::permissions(root.path() / "bin" / "git", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((root.path() / "bin").string() + ":" + path).c_str(), 1);
  const auto count = [&] {
    std::ifstream lines(runs);
    std::size_t counted = 0;
    for (std::string line; std::getline(lines, line);) ++counted;
    return counted;
  };

  GitRuns seen;
  {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    options.scan_agents_early = true;
    options.detect_git_on_first_use = detect_git_on_first_use;
    auto runtime = Runtime::open_with_source_operation_events(
        root.path() / "data", root.path() / "home", std::make_shared<runtime_testing::SilentEvents>(), options);
    EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error().detail());
    if (runtime) {
      EXPECT_TRUE((*runtime)->skills_snapshot(std::nullopt).has_value());
      seen.after_snapshot = count();
      EXPECT_TRUE((*runtime)->recover_managed_state().has_value());
      seen.after_recovery = count();
    }
  }
  seen.after_close = count();
  ::setenv("PATH", path.c_str(), 1);
  return seen;
}

TEST(RuntimeGitLookup, OnFirstUseASnapshotRunsNoGitAndTheFirstQuestionLooksOnce) {
  const GitRuns lazy = git_runs_with(true);
  EXPECT_EQ(lazy.after_snapshot, 0u);
  EXPECT_EQ(lazy.after_recovery, 1u);
  EXPECT_EQ(lazy.after_close, 1u);
  // The usual opening looks once, beside it (done at the latest when the runtime ends).
  const GitRuns usual = git_runs_with(false);
  EXPECT_EQ(usual.after_recovery, 1u);
  EXPECT_EQ(usual.after_close, 1u);
}

}  // namespace
}  // namespace orvane::bootstrap
