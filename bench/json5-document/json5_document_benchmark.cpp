// Patching one member of a generated 4 MiB JSON5 settings file (comments, unquoted keys,
// single quotes, hexadecimal numbers, trailing commas), against node reading the same data as
// plain JSON with its built-in parser in the same run (process start included).

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "orvane/base/json5.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "orvane/persistence/agents/json5_document.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace document = orvane::persistence::agents::native_configuration::json5_document;
using namespace orvane;

constexpr std::size_t target_bytes = 4u << 20;

// The same entries written as JSON5 and as plain JSON.
struct Texts {
  std::string json5;
  std::string json;
};

// The static is built on the first call and lives until the program exits, so the returned
// reference stays valid. The benchmarks call this before their timed loops, which keeps generation
// out of the results.
const Texts& texts() {
  static const Texts generated = [] {
    Texts out{"// generated settings\n{\n  agents: {\n", "{\"agents\":{"};
    // The bound looks at the JSON5 text alone. An entry takes roughly 160 bytes, so the loop makes
    // some 25,000 of them, and the plain text gets as many entries in fewer bytes.
    for (int i = 0; out.json5.size() < target_bytes; ++i) {
      const std::string id = "agent-" + std::to_string(i);
      out.json5 += "    /* entry " + std::to_string(i) + " */\n    '" + id + "': {name: 'Agent " +
                   std::to_string(i) + "', limit: 0x" + std::to_string(1000 + i) +
                   ", tags: ['a', \"b\",], prompt: 'You review code carefully and explain every finding.',},\n";
      // Plain JSON allows no trailing comma, so the separator goes before each entry except the
      // first; the JSON5 entries carry their own.
      if (i > 0) out.json += ",";
      out.json += "\"" + id + "\":{\"name\":\"Agent " + std::to_string(i) + "\",\"limit\":" + std::to_string(4096 + i) +
                  ",\"tags\":[\"a\",\"b\"],\"prompt\":\"You review code carefully and explain every finding.\"}";
    }
    out.json5 += "  },\n  theme: 'dark',\n}\n";
    out.json += "},\"theme\":\"dark\"}";
    return out;
  }();
  return generated;
}

void BM_PatchOneMember(benchmark::State& state) {
  const std::string& text = texts().json5;
  // These braces give an object, not an array, because each element is a pair that starts with a
  // string.
  const nlohmann::json value = {{"name", "Replaced"}, {"limit", 1}};
  for (auto _ : state) {
    // The path names an entry near the start of the text. The source text is const, so each
    // iteration patches the same input.
    auto result = document::patch(text, {"agents", "agent-100", "name"}, value);
    if (!result) state.SkipWithError("patch failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ReadJson5Only(benchmark::State& state) {
  const std::string& text = texts().json5;
  for (auto _ : state) {
    auto result = base::read_json5(text);
    if (!result) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_NodeJsonParse(benchmark::State& state) {
  // Google Benchmark may call this function several times while it looks for an iteration count;
  // the static keeps one folder for all those calls.
  static base::TemporaryDirectory folder = base::testing::temporary_directory("orvane-bench-json5-");
  const auto file = folder.path() / "settings.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node reads it.
  std::ofstream(file, std::ios::binary) << texts().json;
  const host_services::HostProcess runner;
  // After `sh -c script`, the next argument becomes $0 and the file becomes $1. With `node -e`
  // that file is then process.argv[1].
  const auto command = host_services::HostProcessCommand("/bin/sh").args(
      {"-c", "node -e 'JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"))' \"$1\"", "sh",
       file.string()});
  for (auto _ : state) {
    auto output = runner.run(command);
    if (!output || !output->success()) state.SkipWithError("node failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(texts().json.size()));
}

BENCHMARK(BM_PatchOneMember)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadJson5Only)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Real time is needed here because node's work happens in a child process, outside this process's
// own CPU time.
BENCHMARK(BM_NodeJsonParse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_PatchOneMember", "BM_NodeJsonParse"}});
}
