// The component host's cost: one call of an export that does nothing (fresh store, instantiation
// of every core module, linking), and a JSON-heavy guest (rewriting a 16 KiB JSON text) against the
// same C compiled natively.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "json_work.h"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane;
using namespace orvane::extension_runtime;

// Adds whole records until the text reaches 16,384 characters, so it ends slightly above that and
// is always a complete array. Both JSON benchmarks use this one text.
const std::string& json_text() {
  static const std::string text = [] {
    std::string made = "[";
    for (int i = 0; made.size() < 16'384; ++i) {
      if (i > 0) made += ",";
      // For i = 2 this gives name "skill-2", a path ending in 2 and size 74. The raw strings keep
      // the backslashes, so the JSON holds escape sequences the rewriter has to deal with.
      made += R"({"name": "skill-)" + std::to_string(i) + R"(", "path": "C:\\skills\\)" + std::to_string(i) +
              R"(", "tags": ["a", "b\n"], "size": )" + std::to_string(i * 37) + "}";
    }
    return made + "]";
  }();
  return text;
}

// Loads the component once and shares it, so reading and preparing the file stays outside the
// timing loops.
std::shared_ptr<const WasmAgentComponent> sample_agent() {
  static const auto agent = [] {
    std::ifstream file(std::string(ORVANE_TEST_GUESTS) + "/sample_agent.wasm", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Static, so the directory outlives this lambda. It is finished before agent is, and is
    // therefore destroyed after it.
    static const base::TemporaryDirectory home = base::testing::temporary_directory("orvane-bench-");
    auto made = WasmAgentComponent::new_with_roots(bytes, home.path(), {}, ReadRoots::make(home.path(), {}, {}, {}),
                                                   {}, false);
    if (!made) std::abort();
    return *made;
  }();
  return agent;
}

void BM_EmptyExportCall(benchmark::State& state) {
  const auto agent = sample_agent();
  for (auto _ : state) {
    auto answer = agent->call("reserved-arguments", "");
    if (!answer) state.SkipWithError(answer.error().text.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_EmptyExportCall)->Unit(benchmark::kMillisecond);

void BM_JsonRewriteInGuest(benchmark::State& state) {
  const auto agent = sample_agent();
  // The "json " prefix goes to the guest with the text but is left out of the byte count below, so
  // both throughputs are for the same text.
  const std::string input = "json " + json_text();
  for (auto _ : state) {
    auto answer = agent->call("parse-result", input);
    if (!answer) state.SkipWithError(answer.error().text.c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json_text().size()));
}
BENCHMARK(BM_JsonRewriteInGuest)->Unit(benchmark::kMillisecond);

void BM_JsonRewriteNative(benchmark::State& state) {
  const std::string& input = json_text();
  for (auto _ : state) {
    char* out = nullptr;
    // json_rewrite hands its result back through out. Each iteration frees it, so allocation and
    // release are part of the native time.
    const std::size_t written = json_rewrite(input.data(), input.size(), &out);
    benchmark::DoNotOptimize(written);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_JsonRewriteNative)->Unit(benchmark::kMillisecond);

}  // namespace

// Only the JSON pair is compared; the empty call is reported without a peer.
int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_JsonRewriteInGuest", "BM_JsonRewriteNative"}});
}
