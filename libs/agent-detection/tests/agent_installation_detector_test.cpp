/*
 * Tests the detector against real shell scripts in a temporary bin folder, so files, links,
 * permissions and process runs are the real thing. The bench logs each script run, which lets a
 * test tell a reused scan from a new one by comparing run counts. The detector's generation number
 * serves the same purpose for whole scans: it goes up when a scan probes and stays put when a
 * cached one is returned. The last test replaces the environment lookup with one that throws, to
 * check that a failed scan does not block later ones.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_tools.hpp"
#include "orvane/agent-detection/agent_installation_detector.hpp"

namespace orvane::agent_detection {
namespace {

using namespace agent_contracts;
namespace fs = std::filesystem;
using test_support::FakeProvider;
using test_support::ToolBench;

// Detectors are locals of the test bodies, so they are destroyed before the bench whose variables
// their environment lookup points to.
class DetectorTest : public ::testing::Test {
protected:
  std::unique_ptr<AgentInstallationDetector> detector(std::vector<std::pair<std::string, std::vector<std::string>>> agents,
                                                      DetectionLimits limits = {}) {
    std::vector<std::shared_ptr<AgentProviderCapability>> providers;
    for (auto& [id, names] : agents) providers.push_back(std::make_shared<FakeProvider>(id, names));
    return std::make_unique<AgentInstallationDetector>(bench.home(), host_services::HostProcess(), providers,
                                                       bench.environment(), limits);
  }

  // Builds a new detector for each call and asks it for a single agent directly, so no cached scan
  // can affect the outcome.
  AgentInstallationStatus probe(const std::vector<std::string>& names, DetectionLimits limits = {}) {
    auto d = detector({{"agent", names}}, limits);
    return d->probe_agent(names, d->directories());
  }

  ToolBench bench;
};

TEST_F(DetectorTest, InstalledToolReportsItsVersionAndIdentity) {
  // The script prints spaces around its version, and the expected text below has none.
  const auto path = bench.tool("orvane-fake-a", R"(echo "  fake-a 1.2.3  ")");
  const auto status = probe({"orvane-fake-a"});
  const auto* installed = std::get_if<Installed>(&status);
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->executable, path);
  EXPECT_EQ(installed->canonical_executable, fs::canonical(path));
  EXPECT_EQ(installed->version, "fake-a 1.2.3");
  EXPECT_EQ(installed->size, fs::file_size(path));
  EXPECT_TRUE(installed->modified);
  // The tool's own folder comes first in the execution path; the colon shows that other folders
  // follow it.
  EXPECT_TRUE(installed->execution_path.starts_with(bench.bin().string() + ":"));
}

TEST_F(DetectorTest, ProbeOutcomesFollowTheFileAndItsRuns) {
  // Fails for --version but succeeds for any other argument, which still counts as installed, with
  // an empty version.
  bench.tool("orvane-help-only", R"(if [ "$1" = --version ]; then exit 1; fi; exit 0)");
  bench.tool("orvane-stderr", R"(echo "v9.9" >&2)");
  bench.tool("orvane-no-exec", "echo 1", fs::perms(0644));
  bench.tool("orvane-broken", "exit 2");
  // look_at reports a link that leads nowhere as Failed, not Absent, hence probe_failed in the
  // table instead of not_found.
  fs::create_symlink(bench.root() / "nowhere", bench.bin() / "orvane-dangling");
  bench.tool("orvane-found", "echo found 1");
  fs::create_symlink(bench.bin() / "orvane-found", bench.bin() / "orvane-linked");
  // Links are followed for the execute bits, so this one is judged by its target's mode 0644.
  fs::create_symlink(bench.bin() / "orvane-no-exec", bench.bin() / "orvane-linked-no-exec");

  struct Case {
    std::vector<std::string> names;
    std::string expected;  // status name
    std::string version;
  };
  // The rows with "orvane.found" show that an unusable name does not stop the search: followed by
  // "orvane-found" the agent is installed, but with no usable name at all the result is
  // probe_failed, as for an empty list.
  const Case cases[] = {
      {{"orvane-help-only"}, "installed", ""},
      {{"orvane-stderr"}, "installed", "v9.9"},
      {{"orvane-no-exec"}, "not_found", ""},
      {{"orvane-missing"}, "not_found", ""},
      {{"orvane-broken"}, "probe_failed", ""},
      {{"orvane-dangling"}, "probe_failed", ""},
      {{"orvane-linked"}, "installed", "found 1"},
      {{"orvane-linked-no-exec"}, "not_found", ""},
      {{}, "probe_failed", ""},
      {{"orvane.found", "bin/orvane-found"}, "probe_failed", ""},
      {{"orvane.found", "orvane-found"}, "installed", "found 1"},
  };
  for (const auto& c : cases) {
    const auto status = probe(c.names);
    EXPECT_EQ(status_name(status), c.expected) << ::testing::PrintToString(c.names);
    // The version column matters only for rows that end up installed.
    if (const auto* installed = std::get_if<Installed>(&status)) {
      EXPECT_EQ(installed->version, c.version);
    }
  }
}

TEST_F(DetectorTest, HangingToolFailsWithinTheBudget) {
  // exec replaces the shell with sleep, so the process that was started is itself the one that
  // hangs.
  bench.tool("orvane-hangs", "exec sleep 60");
  DetectionLimits limits;
  limits.probe_budget = std::chrono::seconds(3);
  limits.run_timeout = std::chrono::seconds(1);
  EXPECT_EQ(status_name(probe({"orvane-hangs"}, limits)), "probe_failed");
}

TEST_F(DetectorTest, RescanWithinTheCacheLifetimeStartsNoProcess) {
  const auto path = bench.tool("orvane-cached", "echo cached 1");
  auto d = detector({{"cached", {"orvane-cached"}}, {"absent", {"orvane-absent"}}});
  const auto first = d->scan();
  EXPECT_TRUE(first.is_installed("cached"));
  EXPECT_EQ(status_name(first.entries.at("absent")), "not_found");
  // Taken after the first scan, so any later rise means that a script was started again.
  const std::size_t runs = bench.runs();
  EXPECT_GE(runs, 1u);

  EXPECT_EQ(d->scan(), first);
  EXPECT_EQ(bench.runs(), runs);
  EXPECT_EQ(d->generation(), 1u);

  // A changed executable fails revalidation, and the next scan probes again.
  std::ofstream(path, std::ios::app) << "# grown\n";
  // The appended line is a shell comment: the tool still works, but its size has changed.
  EXPECT_FALSE(d->revalidate(first));
  d->scan();
  EXPECT_GT(bench.runs(), runs);
  EXPECT_EQ(d->generation(), 2u);
}

TEST_F(DetectorTest, AScanAheadIsTheFirstCallersOwnAndLaterCallersRevalidateIt) {
  bench.tool("orvane-present", "echo 1");
  auto d = detector({{"present", {"orvane-present"}}, {"later", {"orvane-later"}}});
  d->scan_ahead();
  // Counted before the second tool appears, to show that the first scan() below starts nothing.
  const std::size_t runs = bench.runs();
  // A tool that appears after the scan ahead: the first caller plans on the scan it was given
  // (the store's own revalidation under its lock is what sees the change), the next one looks again.
  bench.tool("orvane-later", "echo 1");
  const auto first = d->scan();
  EXPECT_EQ(status_name(first.entries.at("later")), "not_found");
  EXPECT_EQ(bench.runs(), runs);
  EXPECT_FALSE(d->revalidate(first));
  EXPECT_TRUE(d->scan().is_installed("later"));
  // The scan ahead was generation 1 and the first scan() only handed it over, so the last scan
  // makes 2.
  EXPECT_EQ(d->generation(), 2u);
}

TEST_F(DetectorTest, RevalidationNoticesNewToolsAndChangedPath) {
  bench.tool("orvane-present", "echo 1");
  auto d = detector({{"present", {"orvane-present"}}, {"later", {"orvane-later"}}});
  const auto snapshot = d->scan();
  EXPECT_TRUE(d->revalidate(snapshot));
  // An empty snapshot holds no entry that could have changed.
  EXPECT_TRUE(d->revalidate({}));

  const fs::path other = bench.root() / "other-bin";
  fs::create_directories(other);
  // The lookup reads the bench's variables at the time of each call, so the existing detector sees
  // the new PATH.
  bench.variables()["PATH"] = bench.bin().string() + ":" + other.string();
  EXPECT_FALSE(d->revalidate(snapshot)) << "the execution PATH changed";
  bench.variables()["PATH"] = bench.bin().string();
  // The same snapshot is valid again once PATH is restored; the failed check did not spoil it.
  EXPECT_TRUE(d->revalidate(snapshot));

  // Mode 0644 is enough here, although a probe would still answer not_found for such a file:
  // revalidation goes by the presence of a regular file, not by its execute bits.
  bench.tool("orvane-later", "echo 1", fs::perms(0644));
  EXPECT_FALSE(d->revalidate(snapshot)) << "a NotFound agent now has a regular file";
}

TEST_F(DetectorTest, SnapshotWithProbeFailureHasTheShortLifetime) {
  bench.tool("orvane-fails", "exit 3");
  DetectionLimits limits;
  // With a lifetime of zero a failed result is already stale at the next scan, so both scans
  // probe.
  limits.probe_failed_cache_lifetime = std::chrono::seconds(0);
  auto d = detector({{"fails", {"orvane-fails"}}}, limits);
  d->scan();
  d->scan();
  EXPECT_EQ(d->generation(), 2u);

  // With the default limits the failure is cached for a short while, so the second scan reuses it.
  auto cached = detector({{"fails", {"orvane-fails"}}});
  cached->scan();
  cached->scan();
  EXPECT_EQ(cached->generation(), 1u);
}

// The cache's age is read on the detector's clock: a scan is reused until its lifetime (30 s, or
// 5 s with a failed probe) has passed, then the next scan probes again.
TEST_F(DetectorTest, ACachedScanLastsItsLifetimeOnTheDetectorsClock) {
  bench.tool("orvane-works", "echo works 1");
  bench.tool("orvane-broken", "exit 3");
  struct Case {
    std::string label;
    std::string program;
    std::chrono::seconds advanced;
    std::uint64_t generation;
  };
  // Each pair sits on either side of the limit: at 29 s a working scan is reused, at exactly 30 s
  // it has expired.
  const std::vector<Case> cases{
      {"working, just inside", "orvane-works", std::chrono::seconds(29), 1},
      {"working, at its lifetime", "orvane-works", std::chrono::seconds(30), 2},
      {"failed probe, just inside", "orvane-broken", std::chrono::seconds(4), 1},
      {"failed probe, at its lifetime", "orvane-broken", std::chrono::seconds(5), 2},
  };
  for (const auto& c : cases) {
    // A new clock and detector for each row keep the generation count and the advanced time from
    // carrying over.
    auto clock = std::make_shared<base::ManualClock>();
    AgentInstallationDetector d(bench.home(), host_services::HostProcess(),
                                {std::make_shared<FakeProvider>("agent", std::vector<std::string>{c.program})},
                                bench.environment(), {}, clock);
    d.scan();
    clock->advance(c.advanced);
    d.scan();
    EXPECT_EQ(d.generation(), c.generation) << c.label;
  }
}

TEST_F(DetectorTest, ConcurrentFirstScansShareOneScan) {
  // The one-second sleep keeps the first scan running long enough for the second caller to arrive
  // during it.
  bench.tool("orvane-slow", "sleep 1; echo slow 1");
  std::vector<std::pair<std::string, std::vector<std::string>>> agents;
  for (int i = 0; i < 6; ++i) agents.push_back({"agent-" + std::to_string(i), {"orvane-slow"}});
  auto d = detector(agents);
  auto a = std::async(std::launch::async, [&] { return d->scan(); });
  auto b = std::async(std::launch::async, [&] { return d->scan(); });
  const auto first = a.get();
  EXPECT_EQ(first, b.get());
  EXPECT_EQ(first.entries.size(), 6u);
  EXPECT_EQ(d->generation(), 1u);
}

}  // namespace
}  // namespace orvane::agent_detection

namespace orvane::agent_detection {
namespace {

using namespace agent_contracts;

// An environment that fails once its first `allowed` lookups are used up, as a probe thread
// meeting an unexpected fault would.
TEST(DetectorFaults, AProbeThatDiesLeavesNoScanRunning) {
  test_support::ToolBench bench;
  bench.tool("orvane-faulty", "echo 1");
  // Held by shared pointer because the lookup captures by value: its copies must share one count,
  // and the test changes the allowance later. Atomic, since probe threads may call it too.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto allowed = std::make_shared<std::atomic<int>>(3);  // the search folders: PATH, NVM_DIR, PNPM_HOME
  const auto inner = bench.environment();
  EnvironmentLookup faulty = [=](std::string_view name) -> std::optional<std::string> {
    // The count is never reset: with 3 allowed, calls 0 to 2 pass and the fourth throws, and with
    // 0 allowed every later call throws.
    if (calls->fetch_add(1) >= allowed->load()) throw std::runtime_error("environment unavailable");
    return inner(name);
  };
  std::vector<std::shared_ptr<AgentProviderCapability>> providers = {
      std::make_shared<test_support::FakeProvider>("faulty", std::vector<std::string>{"orvane-faulty"})};
  DetectionLimits limits;
  // Without this the cached failure would answer the next scan and the changed allowance would not
  // be felt.
  limits.probe_failed_cache_lifetime = std::chrono::seconds(0);
  AgentInstallationDetector detector(bench.home(), host_services::HostProcess(), providers, faulty, limits);

  EXPECT_EQ(status_name(detector.scan().entries.at("faulty")), "probe_failed");
  allowed->store(0);  // now even the search folders fail
  EXPECT_EQ(status_name(detector.scan().entries.at("faulty")), "probe_failed");
  EXPECT_EQ(detector.generation(), 2u);

  allowed->store(1 << 30);
  // Succeeds only if neither failed scan is still marked as running, since a later caller would
  // otherwise wait for it.
  EXPECT_TRUE(detector.scan().is_installed("faulty"));
  EXPECT_EQ(detector.generation(), 3u);
}

}  // namespace
}  // namespace orvane::agent_detection
