// A runtime opened to look for the agents early shows the same agents, and runs their programs no
// more often, than one whose snapshot looks for them itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"
#include "storage_waits.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;

struct Seen {
  std::vector<std::string> agent_ids;
  std::size_t program_runs = 0;
};

// Opens a runtime over a fresh home whose agent programs count their runs, and takes a snapshot.
Seen snapshot_with(bool scan_agents_early) {
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-agent-scan-");
  const fs::path home = root.path() / "home";
  const fs::path runs = root.path() / "runs";
  fs::create_directories(home / ".local/bin");
  for (const auto& [tool, help] : {std::pair{"claude", "--no-session-persistence --output-format"},
                                   std::pair{"codex", "--ephemeral --skip-git-repo-check --json"}}) {
    std::ofstream(home / ".local/bin" / tool) << "#!/bin/sh\necho " << tool << " >> '" << runs.string()
                                              << "'\necho \"" << help << "\"\n";
    fs::permissions(home / ".local/bin" / tool, fs::perms::owner_all);
  }
  Seen seen;
  {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    options.scan_agents_early = scan_agents_early;
    auto runtime = Runtime::open_with_source_operation_events(
        root.path() / "data", home, std::make_shared<runtime_testing::SilentEvents>(), options);
    EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error().detail());
    if (!runtime) return seen;
    auto snapshot = (*runtime)->skills_snapshot(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    if (snapshot)
      for (const auto& agent : snapshot->agents) seen.agent_ids.push_back(agent.id);
  }
  std::ifstream counted(runs);
  for (std::string line; std::getline(counted, line);) ++seen.program_runs;
  return seen;
}

TEST(RuntimeAgentScan, AnEarlyLookIsTheSnapshotsOwnLook) {
  const Seen late = snapshot_with(false);
  const Seen early = snapshot_with(true);
  EXPECT_EQ(late.agent_ids, (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(early.agent_ids, late.agent_ids);
  EXPECT_GT(late.program_runs, 0u);
  EXPECT_EQ(early.program_runs, late.program_runs);
}

}  // namespace
}  // namespace orvane::bootstrap
