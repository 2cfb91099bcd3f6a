// Publishing skill content into the artifact store, against `cp -r` of the same tree.
//
//   Commit/<shape>            stage (write every file, one syncfs, the folders' flushes, the modes
//                             record) and commit (publish modes, rename) of a bundle in memory
//   ReadStageCommit/<shape>   the same, after reading the tree from disk with the safe reader
//   StreamStageCommit/<shape> the tree observed and hashed by the safe reader (no bytes kept),
//                             then staged by copying each file in the kernel, and committed
//   Read/<shape>              the safe reader alone (two observed passes, bytes into memory)
//   CpRecursive/<shape>       /bin/cp -r of the same tree (no flush)
//   CpSync/<shape>            /bin/cp -r, then /bin/sync -f on the copy: the peer of the commits
//
// Each case reports "peak_growth_mib": how far the process's peak resident memory rose above where
// it stood when the case began (the bounded-memory staging should not grow with the content).
// Shapes: "1000-files" (1,000 files of 2 KiB in 20 folders, a tenth executable) and
// "100MiB" (100 files of 1 MiB). The artifact is removed between iterations, untimed.

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../support/peak_memory.hpp"
#include "../support/peer_process.hpp"
#include "../support/peer_ratio.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::content_contracts::ArtifactFile;
using orvane::content_contracts::ContentBundle;

struct Shape {
  int files;
  std::size_t file_bytes;
  int folders;
};

const std::map<std::string, Shape>& shapes() {
  static const std::map<std::string, Shape> all = {
      {"1000-files", {1000, 2048, 20}},
      {"100MiB", {100, 1024 * 1024, 4}},
  };
  return all;
}

// One source tree per shape on disk, and the same content as a bundle.
struct Fixture {
  orvane::base::TemporaryDirectory work = orvane::base::testing::temporary_directory("orvane-bench-artifacts-");
  std::map<std::string, fs::path> trees;
  std::map<std::string, ContentBundle> bundles;

  Fixture() {
    std::mt19937_64 random(7);
    for (const auto& [name, shape] : shapes()) {
      const fs::path tree = work.path() / "source" / name;
      ContentBundle bundle{"bench", name, {}, {}};
      for (int folder = 0; folder < shape.folders; ++folder) {
        bundle.directories.push_back("folder-" + std::to_string(folder));
        fs::create_directories(tree / bundle.directories.back());
      }
      for (int index = 0; index < shape.files; ++index) {
        ArtifactFile file;
        file.path = "folder-" + std::to_string(index % shape.folders) + "/file-" + std::to_string(index);
        file.executable = index % 10 == 0;
        file.bytes.resize(shape.file_bytes);
        for (auto& byte : file.bytes) byte = static_cast<std::uint8_t>(random());
        std::ofstream(tree / file.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        fs::permissions(tree / file.path, file.executable ? fs::perms(0755) : fs::perms(0644));
        bundle.files.push_back(std::move(file));
      }
      trees[name] = tree;
      bundles[name] = std::move(bundle);
    }
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void set_bytes(benchmark::State& state, const Shape& shape, const orvane::bench::PeakMemoryGrowth& growth) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * shape.files *
                          static_cast<std::int64_t>(shape.file_bytes));
  state.counters["files"] = shape.files;
  state.counters["peak_growth_mib"] = growth.mib();
}

void commit_once(const orvane::persistence::state::FileArtifactStore& store, const ContentBundle& bundle, int iteration,
                 benchmark::State& state) {
  auto step = store.stage("bench-" + std::to_string(iteration), bundle);
  if (!step) {
    state.SkipWithError(std::string(step.error().message()).c_str());
    return;
  }
  if (auto committed = store.commit(*step); !committed) state.SkipWithError(std::string(committed.error().message()).c_str());
}

void Commit(benchmark::State& state, std::string shape_name) {
  auto& data = fixture();
  const orvane::bench::PeakMemoryGrowth growth;
  const fs::path root = data.work.path() / "content";
  orvane::persistence::state::FileArtifactStore store(root);
  const ContentBundle& bundle = data.bundles.at(shape_name);
  const std::string hash = bundle.content_hash();
  int iteration = 0;
  for (auto _ : state) {
    commit_once(store, bundle, iteration++, state);
    state.PauseTiming();
    (void)store.remove(hash);
    state.ResumeTiming();
  }
  set_bytes(state, shapes().at(shape_name), growth);
}

void ReadStageCommit(benchmark::State& state, std::string shape_name) {
  auto& data = fixture();
  const orvane::bench::PeakMemoryGrowth growth;
  const fs::path root = data.work.path() / "content";
  orvane::persistence::state::FileArtifactStore store(root);
  const std::string hash = data.bundles.at(shape_name).content_hash();
  int iteration = 0;
  for (auto _ : state) {
    auto read = orvane::persistence::state::content_health::read_bundle(data.trees.at(shape_name), shape_name, "bench");
    if (!read || !*read) {
      state.SkipWithError("reading the source tree failed");
      break;
    }
    commit_once(store, **read, iteration++, state);
    state.PauseTiming();
    (void)store.remove(hash);
    state.ResumeTiming();
  }
  set_bytes(state, shapes().at(shape_name), growth);
}

void StreamStageCommit(benchmark::State& state, std::string shape_name) {
  auto& data = fixture();
  const orvane::bench::PeakMemoryGrowth growth;
  const fs::path root = data.work.path() / "content";
  orvane::persistence::state::FileArtifactStore store(root);
  const std::string hash = data.bundles.at(shape_name).content_hash();
  int iteration = 0;
  for (auto _ : state) {
    auto read = orvane::persistence::state::content_health::observe_bundle(data.trees.at(shape_name), shape_name, "bench");
    if (!read || !*read) {
      state.SkipWithError("observing the source tree failed");
      break;
    }
    auto step = store.stage("bench-" + std::to_string(iteration++), **read);
    if (!step) {
      state.SkipWithError(std::string(step.error().message()).c_str());
      break;
    }
    if (auto committed = store.commit(*step); !committed) state.SkipWithError(std::string(committed.error().message()).c_str());
    state.PauseTiming();
    (void)store.remove(hash);
    state.ResumeTiming();
  }
  set_bytes(state, shapes().at(shape_name), growth);
}

void Read(benchmark::State& state, std::string shape_name) {
  auto& data = fixture();
  const orvane::bench::PeakMemoryGrowth growth;
  for (auto _ : state) {
    auto read = orvane::persistence::state::content_health::read_bundle(data.trees.at(shape_name), shape_name, "bench");
    if (!read || !*read) state.SkipWithError("reading the source tree failed");
    benchmark::DoNotOptimize(read);
  }
  set_bytes(state, shapes().at(shape_name), growth);
}

void copy_tree(benchmark::State& state, const std::string& shape_name, bool flush) {
  auto& data = fixture();
  const orvane::bench::PeakMemoryGrowth growth;
  const std::string source = data.trees.at(shape_name).string();
  const std::string destination = (data.work.path() / "copy").string();
  for (auto _ : state) {
    if (orvane::bench::run_peer({"/bin/cp", "-r", source, destination}) != 0) state.SkipWithError("cp failed");
    if (flush && orvane::bench::run_peer({"/bin/sync", "-f", destination}) != 0) state.SkipWithError("sync failed");
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  set_bytes(state, shapes().at(shape_name), growth);
}

void CpRecursive(benchmark::State& state, std::string shape_name) { copy_tree(state, shape_name, false); }
void CpSync(benchmark::State& state, std::string shape_name) { copy_tree(state, shape_name, true); }

void register_all() {
  for (const auto& [name, shape] : shapes()) {
    const int iterations = shape.file_bytes > 100000 ? 5 : 20;
    benchmark::RegisterBenchmark(("Commit/" + name).c_str(), Commit, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    benchmark::RegisterBenchmark(("ReadStageCommit/" + name).c_str(), ReadStageCommit, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    benchmark::RegisterBenchmark(("StreamStageCommit/" + name).c_str(), StreamStageCommit, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    benchmark::RegisterBenchmark(("Read/" + name).c_str(), Read, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    benchmark::RegisterBenchmark(("CpRecursive/" + name).c_str(), CpRecursive, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    benchmark::RegisterBenchmark(("CpSync/" + name).c_str(), CpSync, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  std::vector<orvane::bench::PeerPair> pairs;
  for (const auto& [name, shape] : shapes())
    for (const char* step : {"Commit/", "ReadStageCommit/", "StreamStageCommit/"})
      pairs.push_back({step + name, "CpSync/" + name});
  return orvane::bench::run_with_peers(argc, argv, pairs);
}
