// Applying a snapshot of 1,000 skills, each enabled for Claude Code and Codex, to an empty
// library (every content staged and committed, 2,000 links created and journaled, the records
// written and the library captured three times), against `cp -r` of the same skills as a folder
// tree plus `stow --no-folding` of that tree into both agents' skill folders (2,000 links), in
// the same run. Each iteration starts from an empty data directory and home. Both run with 1,000
// and with 10,000 skills, so the two ratios and the growth from one size to the other show that
// the work is linear in the library's size; and with 1,000 skills of ten files, nine of them of
// 40 KiB (`LargeFiles`, 360 MiB) or of 4 KiB (`SmallFiles`), whose cost is in the bytes. The
// snapshot names its member files as a read of the sync repository gives them: each one a file of
// its own, read where it is copied. Beside each apply's time is its peak memory growth: how far
// this process's peak resident memory rose above where it stood before the apply.
//
// The disk is shared with other work, so both sides are timed alike: the set-up is flushed to
// disk before the timed part, the tear-down (deleting the folders) is not timed, each repetition
// is one iteration, the repetitions of all cases run interleaved in random order, and each case's
// figure is the median of its repetitions.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "child/import_scenario.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "../support/peak_memory.hpp"
#include "../support/peer_ratio.hpp"
#include "../support/settled_disk.hpp"

namespace {

using namespace orvane;
namespace import = persistence::testing::import;
namespace fs = std::filesystem;

std::string skill_text(int skill) {
  std::string text = "---\ndescription: Skill " + std::to_string(skill) + "\n---\n";
  while (text.size() < 1500) text += "Explain each step, check the result, and keep the change small.\n";
  return text;
}

std::string skill_name(int skill) { return "skill-" + std::to_string(skill); }

// The files of a skill beside its manifest: none, or nine of `part_kib` KiB.
constexpr int large_part_kib = 40;
constexpr int small_part_kib = 4;
constexpr int large_parts = 9;

std::string part_name(int part) { return "docs/part-" + std::to_string(part) + ".md"; }

std::string part_text(int skill, int part, int part_kib) {
  std::string text = "part " + std::to_string(part) + " of " + skill_name(skill) + "\n";
  text.resize(static_cast<std::size_t>(part_kib) * 1024, 'x');
  return text;
}

int parts_of(int part_kib) { return part_kib == 0 ? 0 : large_parts; }

// Where the snapshots' member files lie, made in main.
const fs::path* files_root = nullptr;

// A member file written below `folder` and named there, as a sync read names it.
snapshot_format::SnapshotFile named_file(const fs::path& folder, const std::string& path, const std::string& text) {
  const fs::path at = folder / path;
  fs::create_directories(at.parent_path());
  std::ofstream(at, std::ios::binary) << text;
  struct stat seen {};
  if (::stat(at.c_str(), &seen) != 0) throw std::runtime_error("cannot stat " + at.string());
  return {{}, false, std::make_shared<const snapshot_format::StoredBytes>(snapshot_format::StoredBytes{
                         at, base::sha256(std::string_view(text)), content_contracts::file_stamp(seen)})};
}

// The snapshot of `skill_count` skills, made once per shape.
const snapshot_format::model::AccountSnapshot& target(int skill_count, int part_kib) {
  static std::map<std::pair<int, int>, snapshot_format::model::AccountSnapshot> made_by_shape;
  auto [found, added] = made_by_shape.try_emplace({skill_count, part_kib});
  if (!added) return found->second;
  snapshot_format::model::AccountSnapshot& made = found->second;
  const fs::path shape = *files_root / (std::to_string(skill_count) + "-" + std::to_string(part_kib));
  for (int skill = 0; skill < skill_count; ++skill) {
    snapshot_format::model::PortableSkill portable;
    portable.object.name = skill_name(skill);
    const fs::path folder = shape / skill_name(skill);
    portable.files["SKILL.md"] = named_file(folder, "SKILL.md", skill_text(skill));
    for (int part = 1; part <= parts_of(part_kib); ++part)
      portable.files[part_name(part)] = named_file(folder, part_name(part), part_text(skill, part, part_kib));
    made.skills[skill_name(skill)] = std::move(portable);
    import::enable(made, "claude-code", skill_name(skill));
    import::enable(made, "codex", skill_name(skill));
  }
  return made;
}

void apply_snapshot(benchmark::State& state, int part_kib) {
  const int skill_count = static_cast<int>(state.range(0));
  double peak_growth_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<base::TemporaryDirectory> folder(base::testing::temporary_directory("orvane-bench-import-"));
    auto opened = persistence::state::ManagedStorage::open_with_process(folder->path() / "data", nullptr);
    if (!opened) {
      state.SkipWithError("storage failed");
      return;
    }
    std::optional<persistence::state::ManagedStorage> storage(std::move(*opened));
    persistence::snapshot::snapshot_import::register_import_recovery(*storage);
    // As the programs open a data directory: an empty store is settled there, not by the apply.
    persistence::state::layout_carry_over::carry_over_on_open(*storage);
    import::install_fake_tools(folder->path() / "home");
    import::FakeDevice device(folder->path() / "home");
    auto plan = import::plan_for(*storage, target(skill_count, part_kib));
    bench::settle_file_system(folder->path());
    state.ResumeTiming();

    const bench::PeakMemoryGrowth memory;
    auto receipt = persistence::snapshot::snapshot_import::apply_account_snapshot(*storage, plan, import::NoExporter(), device);
    if (!receipt || receipt->cleanup_pending) {
      if (!receipt) std::fprintf(stderr, "import: %s\n", std::string(receipt.error().code()).c_str());
      return state.SkipWithError("import failed");
    }

    state.PauseTiming();
    peak_growth_mib = std::max(peak_growth_mib, memory.mib());
    storage.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * skill_count);
  state.counters["peak_growth_mib"] = peak_growth_mib;
}

void copy_and_stow(benchmark::State& state, int part_kib) {
  const int skill_count = static_cast<int>(state.range(0));
  base::TemporaryDirectory source = base::testing::temporary_directory("orvane-bench-import-tree-");
  const fs::path tree = source.path() / "library";
  for (int skill = 0; skill < skill_count; ++skill) {
    fs::create_directories(tree / skill_name(skill) / (parts_of(part_kib) == 0 ? "" : "docs"));
    std::ofstream(tree / skill_name(skill) / "SKILL.md", std::ios::binary) << skill_text(skill);
    for (int part = 1; part <= parts_of(part_kib); ++part)
      std::ofstream(tree / skill_name(skill) / part_name(part), std::ios::binary) << part_text(skill, part, part_kib);
  }
  const host_services::HostProcess runner;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<base::TemporaryDirectory> folder(base::testing::temporary_directory("orvane-bench-import-peer-"));
    const fs::path copy = folder->path() / "content";
    fs::create_directories(copy);
    for (const char* agent : {".claude/skills", ".codex/skills"}) fs::create_directories(folder->path() / "home" / agent);
    bench::settle_file_system(folder->path());
    state.ResumeTiming();

    bool ok = true;
    auto copied = runner.run(host_services::HostProcessCommand("/bin/cp").args({"-r", tree.string(), copy.string()}));
    ok = copied && copied->success();
    for (const char* agent : {".claude/skills", ".codex/skills"}) {
      auto linked = runner.run(host_services::HostProcessCommand("/usr/bin/stow").args(
          {"--no-folding", "-d", copy.string(), "-t", (folder->path() / "home" / agent).string(), "library"}));
      ok = ok && linked && linked->success();
    }
    if (!ok) state.SkipWithError("cp or stow failed");

    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * skill_count);
}

void BM_ApplySnapshot(benchmark::State& state) { apply_snapshot(state, 0); }
void BM_PeerCopyAndStow(benchmark::State& state) { copy_and_stow(state, 0); }
void BM_ApplySnapshotLargeFiles(benchmark::State& state) { apply_snapshot(state, large_part_kib); }
void BM_PeerCopyAndStowLargeFiles(benchmark::State& state) { copy_and_stow(state, large_part_kib); }
void BM_ApplySnapshotSmallFiles(benchmark::State& state) { apply_snapshot(state, small_part_kib); }
void BM_PeerCopyAndStowSmallFiles(benchmark::State& state) { copy_and_stow(state, small_part_kib); }

// Five repetitions of the small library, three of the large one and of the large files (a minute
// each, both sides).
void small(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
}
void large(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}
void large_files(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

BENCHMARK(BM_ApplySnapshot)->Apply(small);
BENCHMARK(BM_PeerCopyAndStow)->Apply(small);
BENCHMARK(BM_ApplySnapshot)->Apply(large);
BENCHMARK(BM_PeerCopyAndStow)->Apply(large);
BENCHMARK(BM_ApplySnapshotLargeFiles)->Apply(large_files);
BENCHMARK(BM_PeerCopyAndStowLargeFiles)->Apply(large_files);
BENCHMARK(BM_ApplySnapshotSmallFiles)->Apply(large_files);
BENCHMARK(BM_PeerCopyAndStowSmallFiles)->Apply(large_files);

}  // namespace

int main(int argc, char** argv) {
  const orvane::base::TemporaryDirectory files = orvane::base::testing::temporary_directory("orvane-bench-import-files-");
  files_root = &files.path();
  // Interleaved unless the command line says otherwise: both sides then see the same load.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleaved.data());
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  return orvane::bench::run_with_peers(count, arguments.data(),
                                      {{"BM_ApplySnapshot/1000", "BM_PeerCopyAndStow/1000"},
                                       {"BM_ApplySnapshot/10000", "BM_PeerCopyAndStow/10000"},
                                       {"BM_ApplySnapshotLargeFiles/1000", "BM_PeerCopyAndStowLargeFiles/1000"},
                                       {"BM_ApplySnapshotSmallFiles/1000", "BM_PeerCopyAndStowSmallFiles/1000"}});
}
