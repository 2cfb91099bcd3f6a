// What a repeated agent scan costs while its cached snapshot is fresh (file-system checks only,
// no process), and the cost of the per-agent application view.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "orvane/agent-applications/application_projection.hpp"
#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Times two things: scanning for agents when a scan has already been made, and projecting one
// agent's application state together with the entry name check. The scan runs against a temporary
// folder, a made-up PATH and stub providers that differ only in their name, which serves as
// identifier and command name alike. The stubs answer planning requests with an error, as planning
// is not what is measured.
class NamedProvider final : public agent_contracts::AgentProviderCapability {
public:
  explicit NamedProvider(std::string name) : name_(std::move(name)) {}
  agent_contracts::AgentDescriptor descriptor(const fs::path& home) const override {
    return {name_, name_, "agents." + name_, 0, {}, home / ".skills", true, std::nullopt};
  }
  std::vector<std::string> cli_candidates() const override { return {name_}; }
  agent_contracts::SubagentCapability subagent_capability() const override { return {}; }
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> plan_subagent(
      const fs::path&, const agent_contracts::NativeSubagentDefinition&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("unsupported", "unsupported"));
  }
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry(
      const fs::path&, std::string_view, const fs::path&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("unsupported", "unsupported"));
  }

private:
  std::string name_;
};

// Four agents: two installed fake tools, two absent.
void BM_CachedScan(benchmark::State& state) {
  base::TemporaryDirectory root = base::testing::temporary_directory();
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  for (const char* name : {"orvane-bench-a", "orvane-bench-b"}) {
    // The stream is closed at the end of the statement, before the mode changes. A newly created
    // file has no execute bit, so without the next line it would not count as a runnable command.
    std::ofstream(bin / name) << "#!/bin/sh\necho 1.0\n";
    fs::permissions(bin / name, fs::perms(0755));
  }
  std::map<std::string, std::string> variables = {{"PATH", bin.string()}};
  // Answers for PATH alone and reports any other variable as unset, which keeps the caller's
  // environment out of the lookup. It holds the map by reference, so the map is declared before
  // the detector and outlives it.
  auto environment = [&variables](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> providers;
  // Only a and b have a script in the bin folder; c and d stand for agents that are not installed.
  for (const char* name : {"orvane-bench-a", "orvane-bench-b", "orvane-bench-c", "orvane-bench-d"}) {
    providers.push_back(std::make_shared<NamedProvider>(name));
  }
  agent_detection::AgentInstallationDetector detector(root.path(), host_services::HostProcess(), providers, environment);
  // Fills the cache outside the timed loop, so that no iteration pays for the first scan.
  detector.scan();
  for (auto _ : state) benchmark::DoNotOptimize(detector.scan());
  // The generation must still be 1 after the first scan and all timed ones; another value means
  // that the loop did not measure the cached path.
  if (detector.generation() != 1) state.SkipWithError("the cache was not reused");
}
BENCHMARK(BM_CachedScan);

void BM_ProjectAndSafeName(benchmark::State& state) {
  const std::optional<agent_applications::AppliedSkillRelation> relation =
      agent_applications::AppliedSkillRelation{"center", "codex", "hash"};
  for (auto _ : state) {
    const bool safe = agent_applications::is_safe_entry_name("my-skill.v2");
    // Keeps the compiler from dropping the projection, whose result is otherwise unused; the name
    // check feeds into it through safe.
    benchmark::DoNotOptimize(agent_applications::project(
        relation, agent_applications::EntryObservation::current(), true, safe, false));
  }
}
BENCHMARK(BM_ProjectAndSafeName);

}  // namespace

// The list of pairs is empty because neither benchmark has a peer to be compared with.
int main(int argc, char** argv) { return orvane::bench::run_with_peers(argc, argv, {}); }
