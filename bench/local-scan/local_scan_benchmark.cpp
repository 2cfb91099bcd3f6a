// Scanning and hashing a generated tree of 1,000 skills and 10,000 files, against
// `find | xargs sha256sum` over the same files in the same run, sequential and parallel.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/peer_process.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "orvane/source-providers/progress.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Both scan benchmarks compare their result with this count, so a scan that loses or invents a
// skill is reported as an error rather than as a faster time.
constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;  // SKILL.md and nine members

// The tree is built on the first call and shared by every benchmark, each of which asks for it
// before its timed loop. The directory is a static as well, so the files outlive that first call
// and stay until the process exits.
const fs::path& tree() {
  static base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-scan-");
  static const fs::path root = [] {
    const fs::path project = directory.path() / "project";
    // A fixed seed gives the same file contents in each run. The xorshift steps below need a
    // nonzero start, since zero would stay zero; each step reads what the one before it wrote.
    std::uint64_t seed = 88172645463325252ull;
    std::string body(2048, ' ');
    for (int s = 0; s < skill_count; ++s) {
      // Skills spread evenly, 50 to each of 20 groups: skill 27 lands in group-7/skill-27.
      const fs::path skill = project / ("group-" + std::to_string(s % 20)) / ("skill-" + std::to_string(s));
      fs::create_directories(skill / "docs");
      std::ofstream(skill / "SKILL.md") << "---\nname: skill-" << s << "\ndescription: generated skill\n---\n";
      for (int f = 1; f < files_per_skill; ++f) {
        for (char& c : body) {
          seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
          c = static_cast<char>('a' + seed % 26);
        }
        // Odd numbers go to docs and even ones beside SKILL.md, so each skill has five members in
        // the subfolder and four at its top.
        std::ofstream(skill / (f % 2 ? "docs" : ".") / ("file-" + std::to_string(f) + ".md")) << body;
      }
    }
    return project;
  }();
  return root;
}

// The processors this process may use, as the scan's own thread count sees them.
long machine_processors() { return static_cast<long>(source_providers::worker_count(1'000'000, 1'000'000)); }

// Accepts and drops each item sent during the scan; the benchmark reads the items from the scan's
// returned result instead.
class NullSink final : public source_providers::ScanItemSink {
public:
  std::expected<void, source_contracts::SourceProviderError> send(const source_providers::DiscoveredItem&) override {
    return {};
  }
};

void BM_ScanAndHash(benchmark::State& state) {
  const fs::path& root = tree();
  source_contracts::SourceCancellationToken token;
  for (auto _ : state) {
    NullSink sink;
    auto scan = source_providers::LocalProjectScanner::scan(root, token, sink);
    if (!scan || scan->items.size() != skill_count) state.SkipWithError("scan failed");
    // Collecting the paths is part of the timed work, as the hashing takes its list from the scan
    // just made.
    std::vector<std::string> paths;
    paths.reserve(scan->items.size());
    for (const auto& item : scan->items) paths.push_back(item.content_path);
    auto hashes = source_providers::hash_local_bundles(root, paths, token, state.range(0));
    for (const auto& hash : hashes) {
      if (!hash) state.SkipWithError("hash failed");
    }
    benchmark::DoNotOptimize(hashes);
  }
  state.counters["files"] = skill_count * files_per_skill;
}

void BM_ProjectScanOnly(benchmark::State& state) {
  const fs::path& root = tree();
  source_contracts::SourceCancellationToken token;
  auto reporter = std::make_shared<source_contracts::NoopSourceProviderProgressReporter>();
  for (auto _ : state) {
    auto snapshot = source_providers::scan_project({root, root.string(), "project", nullptr}, token, reporter, 5);
    if (!snapshot || snapshot->members.size() != skill_count) state.SkipWithError("scan failed");
  }
}

// Argument: xargs -P (1: the sequential peer; the machine's processors: the parallel one).
void BM_FindSha256sum(benchmark::State& state) {
  // The word "sh" fills $0, so the root arrives as $1 and the process count as $2, with no quoting
  // of the path into the script.
  const fs::path& root = tree();
  // Started directly, not through the process runner.
  const std::vector<std::string> command{"/bin/sh", "-c",
                                         "find \"$1\" -type f -print0 | xargs -0 -P\"$2\" sha256sum > /dev/null",
                                         "sh", root.string(), std::to_string(state.range(0))};
  for (auto _ : state) {
    // The shell returns the status of xargs, the last command in the pipe, which is nonzero when a
    // sha256sum fails.
    if (bench::run_peer(command) != 0) state.SkipWithError("find | sha256sum failed");
  }
  state.counters["files"] = skill_count * files_per_skill;
}

// Argument: the hashing threads (1, then the machine's processors), as for the peer.
BENCHMARK(BM_ScanAndHash)->Arg(1)->Arg(machine_processors())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Real time is needed here because the hashing runs in child processes, whose work this process's
// own CPU time would miss.
BENCHMARK(BM_FindSha256sum)->Arg(1)->Arg(machine_processors())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Has no entry among the pairs in main, so it is timed without a peer.
BENCHMARK(BM_ProjectScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // The names must carry the same argument the benchmarks were registered with: on 8 processors
  // the second pair is BM_ScanAndHash/8 and BM_FindSha256sum/8.
  const std::string processors = std::to_string(machine_processors());
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_ScanAndHash/1", "BM_FindSha256sum/1"},
                                        {"BM_ScanAndHash/" + processors, "BM_FindSha256sum/" + processors}});
}
