// Committing one subagent install into a shared 1 MiB JSON5 configuration file through the
// store (planning, the journal row, staging, backup, publication, the subagent rows and the
// clean-up, each durable), against python3 rewriting the same data as plain JSON with one entry
// added and the file replaced durably (process start included) in the same run.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "orvane/persistence/agents/native_configuration.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/subagents/native_config_changes.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane;
namespace native = persistence::agents::native_configuration;

// 1,048,576 bytes, measured on the JSON5 text. The plain JSON comes out smaller, since it holds
// the same agents without comments, indentation or line breaks.
constexpr std::size_t target_bytes = 1u << 20;

struct Texts {
  std::string json5;
  std::string json;
};

// The same agents written as JSON5 (comments, bare keys, single quotes) and as plain JSON.
const Texts& texts() {
  static const Texts generated = [] {
    Texts out{"// generated settings\n{\n  model: 'o3',\n  agents: {\n", "{\"model\":\"o3\",\"agents\":{"};
    // The length is tested before each entry, so the JSON5 text ends just past the target. Each
    // JSON5 entry carries its own trailing comma, which JSON5 allows before the closing brace.
    // Plain JSON does not, so there the comma goes in front of each entry but the first.
    for (int i = 0; out.json5.size() < target_bytes; ++i) {
      const std::string id = "agent-" + std::to_string(i);
      out.json5 += "    // entry " + std::to_string(i) + "\n    '" + id + "': {name: 'Agent " + std::to_string(i) +
                   "', prompt: 'You review code carefully and explain every finding.'},\n";
      if (i > 0) out.json += ",";
      out.json += "\"" + id + "\":{\"name\":\"Agent " + std::to_string(i) +
                  "\",\"prompt\":\"You review code carefully and explain every finding.\"}";
    }
    out.json5 += "  },\n}\n";
    out.json += "}}";
    return out;
  }();
  return generated;
}

// Builds the batch for one new subagent and its installation, both under the same fresh id, which
// also identifies the batch. The entry's key, `reviewer-<i>`, differs on each call, so each commit
// adds an entry to the file.
subagents::SubagentBatch install_batch(const std::filesystem::path& home, const std::filesystem::path& file, int i) {
  const std::string id = base::uuid_v7();
  subagents::Subagent created{id, "Reviewer " + std::to_string(i), "Reviews changes", "Be thorough.", 1, {}};
  subagents::SubagentInstallation installed{
      id, "codex", 1, home,
      {{file, {subagents::NativeConfigContent::JsonEntry{{"agents", "reviewer-" + std::to_string(i)},
                                                          nlohmann::ordered_json{{"prompt", "Be thorough."}}}}}}};
  subagents::SubagentMutation mutation;
  mutation.subagents.push_back({std::nullopt, created});
  mutation.installations.push_back({std::nullopt, installed});
  auto changes = subagents::native_config_changes(mutation.installations);
  if (!changes) std::abort();
  // Each change carries the state of its file as observed here, so a batch has to be built after
  // the commit before it has finished: that commit rewrote the same file.
  for (auto& change : *changes) {
    auto observed = native::observe(home, change.path);
    if (!observed) std::abort();
    change.observed = *observed;
  }
  return {id, "fingerprint " + id, std::move(mutation), std::move(*changes)};
}

// The file gains an entry with each iteration. Each call of this function starts again from a new
// folder and the generated text, so `i` can restart at 0 without meeting an earlier `reviewer-0`.
// `storage` is declared after `folder` and is therefore closed before the folder is deleted.
void BM_CommitInstallInto1MiBFile(benchmark::State& state) {
  base::TemporaryDirectory folder = base::testing::temporary_directory("orvane-bench-subagents-");
  const auto home = folder.path() / "home";
  const auto file = home / ".codex/config.json5";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << texts().json5;
  auto storage = persistence::state::ManagedStorage::open_with_process(folder.path() / "data", nullptr);
  if (!storage) std::abort();
  int i = 0;
  for (auto _ : state) {
    // Building the batch reads the large file through `native::observe`, so it stays out of the
    // measured time.
    state.PauseTiming();
    const auto batch = install_batch(home, file, i++);
    state.ResumeTiming();
    auto committed = native::commit(*storage, batch, {});
    // A commit that leaves its clean-up pending counts as failed, since its time would lack a part
    // of the work being compared.
    if (!committed || committed->cleanup_pending) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The shell takes `sh` as its `$0` and the file as `$1`, which python sees as `sys.argv[1]`. The
// script syncs the temporary file before renaming it over the old one, then syncs the directory so
// that the rename itself is durable. It sets the same `reviewer` key each time, so after the first
// iteration the file keeps its size.
void BM_PeerPythonRewrite(benchmark::State& state) {
  base::TemporaryDirectory folder = base::testing::temporary_directory("orvane-bench-subagents-");
  const auto file = folder.path() / "config.json";
  std::ofstream(file, std::ios::binary) << texts().json;
  const host_services::HostProcess runner;
  const auto command = host_services::HostProcessCommand("/bin/sh").args(
      {"-c",
       "python3 -c 'import json,os,sys\n"
       "p=sys.argv[1]; d=json.load(open(p)); d[\"agents\"][\"reviewer\"]={\"prompt\":\"Be thorough.\"}\n"
       "t=p+\".tmp\"; f=open(t,\"w\"); json.dump(d,f); f.flush(); os.fsync(f.fileno()); f.close(); os.replace(t,p)\n"
       "fd=os.open(os.path.dirname(p),os.O_RDONLY); os.fsync(fd)' \"$1\"",
       "sh", file.string()});
  for (auto _ : state) {
    auto output = runner.run(command);
    if (!output || !output->success()) state.SkipWithError("python3 failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Real time, because the peer's work happens in a child process and both sides wait for the disk;
// this process's CPU time would show neither.
BENCHMARK(BM_CommitInstallInto1MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PeerPythonRewrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_CommitInstallInto1MiBFile", "BM_PeerPythonRewrite"}});
}
