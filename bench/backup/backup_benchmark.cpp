// Backups of a 1,000-skill library (10,000 skill files) through the runtime. `bench/run backup` seeds a
// library once and times each step as a whole process (this program started again with the step's
// mode) against the peer, `cp -r` of the library's content folder followed by `sync -f`, in the same run:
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
// `orvane_bench_backup seed WORK` writes the backup WORK/seed and imports it into the data directory
// WORK/library (home WORK/home); the steps can also be run by hand in that order. Each step first
// removes what an earlier, interrupted run left, so a failed run never fails the next one.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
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

int run_step(const std::string& mode, const fs::path& work) {
  const fs::path home = work / "home";
  if (mode == "seed") {
    remove_folder(work / "seed");
    remove_folder(work / "library");
    host_services::FileSnapshotDirectoryStore store;
    if (auto written = store.write_export(work / "seed", library(), {}); !written)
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

// The seeded work folder of the timed run, removed with everything in it at the end.
struct Work {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-backup-");
  bool seeded = run_step("seed", directory.path()) == 0;
};

Work& work() {
  static Work made;
  return made;
}

// Removes what the timed steps write and flushes the disk, outside the time of the run that follows.
void clear_outputs(benchmark::State& state) {
  state.PauseTiming();
  const fs::path root = work().directory.path();
  for (const char* written : {"out", "fresh", "copy"}) remove_folder(root / written);
  ::sync();
  state.ResumeTiming();
}

void time_step(benchmark::State& state, const std::string& mode) {
  if (!work().seeded) return state.SkipWithError("the library could not be seeded");
  const std::vector<std::string> command{"/proc/self/exe", mode, work().directory.path().string()};
  for (auto _ : state) {
    clear_outputs(state);
    if (bench::run_peer(command) != 0) return state.SkipWithError((mode + " failed").c_str());
  }
}

void BM_Export(benchmark::State& state) { time_step(state, "export"); }
void BM_Preview(benchmark::State& state) { time_step(state, "preview"); }
void BM_Import(benchmark::State& state) { time_step(state, "import"); }

void BM_PeerCopy(benchmark::State& state) {
  if (!work().seeded) return state.SkipWithError("the library could not be seeded");
  const fs::path root = work().directory.path();
  const std::string copy = (root / "copy").string();
  const std::vector<std::string> command{
      "sh", "-c", "cp -r '" + (root / "library/content").string() + "' '" + copy + "' && sync -f '" + copy + "'"};
  for (auto _ : state) {
    clear_outputs(state);
    if (bench::run_peer(command) != 0) return state.SkipWithError("cp -r failed");
  }
}

}  // namespace

BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  if (argc == 3 && argv[1][0] != '-') return run_step(argv[1], argv[2]);
  return orvane::bench::run_with_peers(argc, argv, {{"BM_Export", "BM_PeerCopy"}, {"BM_Import", "BM_PeerCopy"}});
}
