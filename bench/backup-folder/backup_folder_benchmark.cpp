// Writing and reading a backup folder of a 1,000-skill library (11,002 files: ten a skill and the
// library's own). `bench/run backup-folder` seeds the folder once and times each step as a whole
// process (this program started again with the step's mode) against its peer on the same tree, in
// the same run:
//
//   Write      orvane_bench_backup_folder write WORK  builds the library, writes WORK/out (staged, every
//                                                     file and folder flushed, read back, published), removes it
//   Read       orvane_bench_backup_folder read WORK   reads WORK/seed back against its manifest
//   Both       orvane_bench_backup_folder both WORK   write, then read WORK/out back, then remove it
//   PeerCopy        sh -c 'cp -r WORK/seed WORK/copy && sync -f WORK/copy && rm -rf WORK/copy'
//   PeerHash        sh -c 'find WORK/seed -type f -exec sha256sum {} + >/dev/null'
//   PeerCopyAndHash sh -c 'cp -r WORK/seed WORK/copy && sync -f WORK/copy && find WORK/copy -type f
//                          -exec sha256sum {} + >/dev/null && rm -rf WORK/copy'
//
// `orvane_bench_backup_folder seed WORK` writes WORK/seed; the steps can also be run by hand.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "../support/peer_ratio.hpp"
#include "../support/peer_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The manifest, eight more members and the skill's object: ten files a skill.
snapshot_format::SnapshotFileTree library() {
  snapshot_format::model::AccountSnapshot snapshot;
  for (int s = 0; s < skill_count; ++s) {
    snapshot_format::model::PortableSkill skill;
    const std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: generated skill " + std::to_string(s) + "\n---\n# Skill\n"), false};
    for (int f = 1; f < files_per_skill - 1; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {
          bytes_of("part " + std::to_string(f) + " of " + name + "\n" + std::string(2000, 'x') + "\n"), false};
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

int fail(std::string_view what, const sync_contracts::SnapshotDirectoryError& error) {
  std::cerr << what << ": " << error.code() << " " << error.detail() << "\n";
  return 1;
}

int run_step(const std::string& mode, const fs::path& work) {
  host_services::FileSnapshotDirectoryStore store;
  if (mode == "read") {
    auto tree = store.read_export(work / "seed");
    if (!tree) return fail("read", tree.error());
    return tree->empty() ? 1 : 0;
  }
  if (mode != "seed" && mode != "write" && mode != "both") {
    std::cerr << "usage: orvane_bench_backup_folder [seed|write|read|both WORK]\n";
    return 2;
  }
  const fs::path target = work / (mode == "seed" ? "seed" : "out");
  std::error_code ignored;
  fs::remove_all(target, ignored);  // what an interrupted run left
  const auto tree = library();
  auto receipt = store.write_export(target, tree, {});
  if (!receipt) return fail("write", receipt.error());
  if (mode == "seed") return 0;
  if (mode == "both") {
    auto read = store.read_export(target);
    if (!read) return fail("read", read.error());
    if (*read != tree) return 1;
  }
  fs::remove_all(target, ignored);
  return 0;
}

struct Work {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-backup-folder-");
  bool seeded = run_step("seed", directory.path()) == 0;
  std::string quoted(const std::string& relative) const { return "'" + (directory.path() / relative).string() + "'"; }
};

Work& work() {
  static Work made;
  return made;
}

void time_command(benchmark::State& state, const std::vector<std::string>& command) {
  if (!work().seeded) return state.SkipWithError("the backup folder could not be seeded");
  for (auto _ : state)
    if (bench::run_peer(command) != 0) return state.SkipWithError((command[1] + " failed").c_str());
}

void time_step(benchmark::State& state, const std::string& mode) {
  time_command(state, {"/proc/self/exe", mode, work().directory.path().string()});
}

void time_shell(benchmark::State& state, const std::string& line) { time_command(state, {"sh", "-c", line}); }

void BM_Write(benchmark::State& state) { time_step(state, "write"); }
void BM_Read(benchmark::State& state) { time_step(state, "read"); }
void BM_Both(benchmark::State& state) { time_step(state, "both"); }

void BM_PeerCopy(benchmark::State& state) {
  const Work& w = work();
  time_shell(state, "cp -r " + w.quoted("seed") + " " + w.quoted("copy") + " && sync -f " + w.quoted("copy") +
                        " && rm -rf " + w.quoted("copy"));
}
void BM_PeerHash(benchmark::State& state) {
  time_shell(state, "find " + work().quoted("seed") + " -type f -exec sha256sum {} + >/dev/null");
}
void BM_PeerCopyAndHash(benchmark::State& state) {
  const Work& w = work();
  time_shell(state, "cp -r " + w.quoted("seed") + " " + w.quoted("copy") + " && sync -f " + w.quoted("copy") +
                        " && find " + w.quoted("copy") + " -type f -exec sha256sum {} + >/dev/null && rm -rf " +
                        w.quoted("copy"));
}

}  // namespace

BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PeerCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PeerHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Both)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PeerCopyAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  if (argc == 3 && argv[1][0] != '-') return run_step(argv[1], argv[2]);
  return orvane::bench::run_with_peers(
      argc, argv, {{"BM_Write", "BM_PeerCopy"}, {"BM_Read", "BM_PeerHash"}, {"BM_Both", "BM_PeerCopyAndHash"}});
}
