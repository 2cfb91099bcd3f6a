// Backups of generated libraries of ten files a skill through the runtime: 1,000 skills with files of
// about 4 KiB and of 40 KiB, and 10,000 skills of 4 KiB files (the case's arguments: the bytes of nine of
// each skill's ten files, and the number of skills).
// `bench/run backup` seeds each library once and times each step as a whole process (this program
// started again with the step's mode) against the peer, `cp -r` of the library's content folder followed
// by `sync -f`, in the same run; beside each time it gives the peak resident memory of the process timed:
//
//   Export    orvane_bench_backup export WORK   exports WORK/library into WORK/out
//   Preview   orvane_bench_backup preview WORK  plans WORK/seed against the empty data directory
//                                               WORK/empty and computes its confirmation
//   Import    orvane_bench_backup import WORK   imports WORK/seed into the new data directory WORK/fresh
//                                               (preview, then apply by direct overwrite)
//   PeerCopy  sh -c 'cp -r WORK/library/content WORK/copy && sync -f WORK/copy'
//
// What a step wrote is removed, and the disk flushed, before each timed run and outside its time: removing
// 10,000 files costs this disk more than either side's work, and its write-back would land in the next run.
//
// `orvane_bench_backup seed WORK [BYTES [SKILLS]]` writes the backup WORK/seed (SKILLS skills, 1,000 when
// not given, of files of BYTES, 4,096 when not given) and imports it into the data directory WORK/library (home WORK/home); the steps can also be run
// by hand in that order. Each step first removes what an earlier, interrupted run left, so a failed run
// never fails the next one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "../support/generated_library.hpp"
#include "../support/peer_ratio.hpp"
#include "../support/peer_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using sync_contracts::SnapshotBackupProtectionChoice;
using bench_support::library;
using bench_support::SilentEvents;

int fail(std::string_view what, const std::string& code) {
  std::cerr << what << ": " << code << "\n";
  return 1;
}

std::unique_ptr<bootstrap::Runtime> open(const fs::path& data, const fs::path& home) {
  fs::create_directories(home);
  auto runtime = bootstrap::Runtime::open_with_source_operation_events(data, home, std::make_shared<SilentEvents>());
  if (!runtime) {
    std::cerr << "open: " << runtime.error().stable_code() << "\n";
    return nullptr;
  }
  return std::move(*runtime);
}

// Plans the backup and applies it with the plan's own confirmation, replacing the library.
int import_into(bootstrap::Runtime& runtime, const fs::path& backup) {
  auto prepared = runtime.prepare_account_backup_import(backup, {});
  if (!prepared) return fail("prepare", prepared.error().stable_code());
  auto preview = prepared->preview_response();
  if (!preview) return fail("preview", std::string(preview.error().code()));
  auto imported = runtime.apply_prepared_account_import(*prepared, preview->confirmation,
                                                        {SnapshotBackupProtectionChoice::DirectOverwrite{}});
  if (!imported) return fail("import", imported.error().stable_code());
  return 0;
}

// The runtime's database connection can still be closing its write-ahead log while the folder goes,
// so a removal that meets a vanished file tries again.
void remove_folder(const fs::path& folder) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) return;
  }
}

int run_step(const std::string& mode, const fs::path& work, std::size_t part_bytes, int skills) {
  const fs::path home = work / "home";
  if (mode == "seed") {
    remove_folder(work / "seed");
    remove_folder(work / "library");
    host_services::FileSnapshotDirectoryStore store;
    if (auto written = store.write_export(work / "seed", library(part_bytes, skills), {}); !written)
      return fail("seed", std::string(written.error().code()));
    auto runtime = open(work / "library", home);
    return runtime ? import_into(*runtime, work / "seed") : 1;
  }
  if (mode == "export") {
    remove_folder(work / "out");
    int status = 1;
    if (auto runtime = open(work / "library", home)) {
      auto receipt = runtime->export_account_backup(work / "out");
      status = receipt ? 0 : fail("export", receipt.error().stable_code());
    }
    return status;
  }
  if (mode == "preview") {
    auto runtime = open(work / "empty", home);
    if (!runtime) return 1;
    auto prepared = runtime->prepare_account_backup_import(work / "seed", {});
    if (!prepared) return fail("prepare", prepared.error().stable_code());
    return prepared->preview_response() ? 0 : 1;
  }
  if (mode == "import") {
    remove_folder(work / "fresh");
    int status = 1;
    if (auto runtime = open(work / "fresh", home)) status = import_into(*runtime, work / "seed");
    return status;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}

// The seeded work folder of the timed runs of one library, removed with everything in it at the end. It
// is seeded by a process of its own, so this one holds none of the library.
struct Work {
  Work(std::size_t part_bytes, int skills)
      : seeded(bench::run_peer({"/proc/self/exe", "seed", directory.path().string(), std::to_string(part_bytes),
                                std::to_string(skills)}) == 0) {}
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-backup-");
  bool seeded;
};

Work& work(const benchmark::State& state) {
  static std::map<std::pair<std::size_t, int>, Work> made;
  const auto part_bytes = static_cast<std::size_t>(state.range(0));
  const auto skills = static_cast<int>(state.range(1));
  return made.try_emplace({part_bytes, skills}, part_bytes, skills).first->second;
}

// Removes what the timed steps write and flushes the disk, outside the time of the run that follows.
void clear_outputs(benchmark::State& state, const fs::path& root) {
  state.PauseTiming();
  for (const char* written : {"out", "fresh", "copy"}) remove_folder(root / written);
  ::sync();
  state.ResumeTiming();
}

// Times the command in each iteration and reports its largest peak resident memory.
void time_command(benchmark::State& state, const fs::path& root, const std::vector<std::string>& command,
                  const std::string& failure) {
  double peak_mib = 0;
  for (auto _ : state) {
    clear_outputs(state, root);
    const auto run = bench::run_measured(command);
    if (run.status != 0) return state.SkipWithError(failure.c_str());
    peak_mib = std::max(peak_mib, run.peak_mib);
  }
  state.counters["peak_mib"] = peak_mib;
}

void time_step(benchmark::State& state, const std::string& mode) {
  Work& seeded = work(state);
  if (!seeded.seeded) return state.SkipWithError("the library could not be seeded");
  const fs::path root = seeded.directory.path();
  time_command(state, root, {"/proc/self/exe", mode, root.string()}, mode + " failed");
}

void BM_Export(benchmark::State& state) { time_step(state, "export"); }
void BM_Preview(benchmark::State& state) { time_step(state, "preview"); }
void BM_Import(benchmark::State& state) { time_step(state, "import"); }

void BM_PeerCopy(benchmark::State& state) {
  Work& seeded = work(state);
  if (!seeded.seeded) return state.SkipWithError("the library could not be seeded");
  const fs::path root = seeded.directory.path();
  const std::string copy = (root / "copy").string();
  time_command(state, root,
               {"sh", "-c", "cp -r '" + (root / "library/content").string() + "' '" + copy + "' && sync -f '" + copy + "'"},
               "cp -r failed");
}

// The libraries: 1,000 skills of files of about 4 KiB and of 40 KiB, and 10,000 skills of 4 KiB files.
constexpr int small_files = 4 * 1024;
constexpr int large_files = 40 * 1024;
constexpr int few_skills = bench_support::skill_count;
constexpr int many_skills = 10 * bench_support::skill_count;
constexpr std::pair<int, int> libraries[] = {{small_files, few_skills}, {large_files, few_skills}, {small_files, many_skills}};

void both_libraries(benchmark::internal::Benchmark* benchmark) {
  for (const auto& [bytes, count] : libraries) benchmark->Args({bytes, count});
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK(BM_Export)->Apply(both_libraries);
BENCHMARK(BM_Preview)->Apply(both_libraries);
BENCHMARK(BM_Import)->Apply(both_libraries);
BENCHMARK(BM_PeerCopy)->Apply(both_libraries);

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 5 && argv[1][0] != '-')
    return run_step(argv[1], argv[2], argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : small_files,
                    argc == 5 ? std::atoi(argv[4]) : few_skills);
  std::vector<orvane::bench::PeerPair> pairs;
  for (const auto& [bytes, count] : libraries) {
    const std::string args = "/" + std::to_string(bytes) + "/" + std::to_string(count);
    for (const char* step : {"BM_Export", "BM_Import"}) pairs.push_back({std::string(step) + args, "BM_PeerCopy" + args});
  }
  return orvane::bench::run_with_peers(argc, argv, pairs);
}
