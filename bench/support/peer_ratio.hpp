#pragma once
// A benchmark's main that names each case's peer. After Google Benchmark's own table it prints one
// line a pair, "ratio CASE / PEER = R (A ms against B ms)", from the median wall time per iteration
// over every run of each case (so repetitions and random interleaving are counted too), and one line
// for each case that has no peer. `bench/run all` collects these lines. A case that sets the counter
// "peak_mib" (the peak resident memory of the process it measured, largest over its runs) or
// "peak_growth_mib" (how far this process's peak rose during the case) has it printed beside its time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::bench {

struct PeerPair {
  std::string orvane;  // the case's name as the table prints it, without "/real_time" and the like
  std::string peer;
};

class RatioReporter final : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (!seconds_.contains(name)) order_.push_back(name);
      seconds_[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
      for (const auto& [counter, peaks] : {std::pair{"peak_mib", &peak_mib_}, std::pair{"peak_growth_mib", &growth_mib_}})
        if (auto peak = run.counters.find(counter); peak != run.counters.end())
          (*peaks)[name] = std::max((*peaks)[name], peak->second.value);
    }
  }

  // ", peak memory N MiB" (against the peer's, when it has one) and ", peak memory growth N MiB" for
  // the counters the case reported, else nothing.
  std::string memory_note(const std::string& name, const std::string& peer = {}) const {
    std::string note;
    char text[96];
    if (auto found = peak_mib_.find(name); found != peak_mib_.end()) {
      std::snprintf(text, sizeof text, ", peak memory %.1f MiB", found->second);
      note += text;
      if (auto other = peak_mib_.find(peer); other != peak_mib_.end()) {
        std::snprintf(text, sizeof text, " against %.1f MiB", other->second);
        note += text;
      }
    }
    if (auto found = growth_mib_.find(name); found != growth_mib_.end()) {
      std::snprintf(text, sizeof text, ", peak memory growth %.1f MiB", found->second);
      note += text;
    }
    return note;
  }

  std::optional<double> median_seconds(const std::string& name) const {
    auto found = seconds_.find(name);
    if (found == seconds_.end()) return std::nullopt;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
  }

  const std::vector<std::string>& cases() const { return order_; }

private:
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> peak_mib_;
  std::map<std::string, double> growth_mib_;
  std::vector<std::string> order_;
};

inline int run_with_peers(int argc, char** argv, const std::vector<PeerPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::set<std::string> paired;
  for (const auto& pair : pairs) {
    paired.insert(pair.orvane);
    paired.insert(pair.peer);
    const auto orvane = reporter.median_seconds(pair.orvane);
    const auto peer = reporter.median_seconds(pair.peer);
    if (!orvane || !peer) {
      std::printf("ratio %s / %s: not measured (a case failed or was filtered out)\n", pair.orvane.c_str(),
                  pair.peer.c_str());
      continue;
    }
    std::printf("ratio %s / %s = %.2f (%.3f ms against %.3f ms%s)\n", pair.orvane.c_str(), pair.peer.c_str(),
                *orvane / *peer, *orvane * 1e3, *peer * 1e3, reporter.memory_note(pair.orvane, pair.peer).c_str());
  }
  for (const auto& name : reporter.cases())
    if (!paired.contains(name))
      std::printf("case %s = %.3f ms (no peer%s)\n", name.c_str(), *reporter.median_seconds(name) * 1e3,
                  reporter.memory_note(name).c_str());
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvane::bench
