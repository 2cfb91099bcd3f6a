// Encoding, decoding and digesting a generated library of 1,000 skills holding 10,000 files
// (about 45 MiB of member files), with one source whose candidates the skills came from, two
// agents with an intent for every skill, and a few subagents. Peak resident memory is reported
// as the counter "peak_rss_mib" (getrusage, for the whole process so far). The peer of encoding and
// digesting is git storing the exact tree encoded: `git add -A` and `git write-tree` of its files,
// written out once, into a new repository each iteration (the new repository is made untimed).

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "../support/peer_process.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane::snapshot_format;

// Every generated size follows from these two: 1,000 skills with SKILL.md and nine numbered files
// each give the 10,000 member files. The subagents refer to skills 0 to 9, so the skill count must
// stay at 10 or more for those references to resolve.
constexpr int skill_count = 1'000;
constexpr int files_per_skill = 10;

// The value is the process's high-water mark, so it never falls between benchmarks: one that runs
// after a hungrier one reports at least that one's peak. RUSAGE_SELF leaves out child processes,
// so git's own memory is not in it.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::vector<std::uint8_t> content(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    // Unsigned arithmetic wraps by definition, so a given seed yields the same bytes on every run.
    // The top eight bits pick the letter: seed 0 becomes 1,013,904,223, whose top byte is 60, and
    // 60 % 26 = 8 gives 'i'.
    seed = seed * 1'664'525u + 1'013'904'223u;
    byte = static_cast<std::uint8_t>('a' + (seed >> 24) % 26);
  }
  return bytes;
}

model::AccountSnapshot generated_library() {
  model::AccountSnapshot snapshot;
  model::SourceObject source_object;
  source_object.provider_id = "local-directory";
  source_object.name = "Generated";
  source_object.configuration_version = 1;
  source_object.locator = orvane::source_contracts::PortableLocator::HomeRelative{"skills"};
  // The key is derived from the source object, so its fields are filled in first. The same key
  // later files the source in the snapshot and names it in each skill's origin.
  std::string source_key = *paths::source_key(source_object);
  model::PortableSource source{source_object, {}};

  model::PortableAgent claude, codex;
  for (int i = 0; i < skill_count; ++i) {
    std::string name = "Generated Skill " + std::to_string(i);
    std::string key = "generated skill " + std::to_string(i);
    std::string relative = "skills/skill-" + std::to_string(i);
    // The candidate is keyed by the same kind and relative path that the skill's origin carries
    // below, which is what ties each skill to the candidate it came from.
    source.candidates[paths::candidate_key("skill", relative)] = {
        "skill", name, "A generated skill", relative, model::CandidateDisposition::Managed, std::nullopt, std::nullopt};

    model::PortableSkill skill;
    skill.object.name = name;
    skill.object.origins.insert({source_key, "skill", relative});
    auto seed = static_cast<std::uint32_t>(i);
    skill.files["SKILL.md"] = {content(2'048, seed), false};
    for (int f = 1; f < files_per_skill; ++f) {
      // Files 3, 6 and 9 go to scripts/ and are executable; the other six go to references/ and
      // are not.
      std::string path = (f % 3 == 0 ? "scripts/" : "references/") + std::string("file-") + std::to_string(f) + ".md";
      // Sizes run from 1,024 to at most 9,215 bytes: file 1 of skill 0 has 1,024 + 613 = 1,637.
      // Seeds overlap between skills: file 3 of skill 0 and file 2 of skill 1 both use seed 3, so
      // the shorter one's bytes begin the longer one.
      skill.files[path] = {content(1'024 + (seed * 7 + f * 613) % 8'192, seed + f), f % 3 == 0};
    }
    skill.empty_directories.insert("assets");
    snapshot.skills[key] = std::move(skill);
    claude.skill_intents[key] = true;
    // Even-numbered skills are on and odd ones off, so this agent holds both intent values while
    // the other has only true.
    codex.skill_intents[key] = i % 2 == 0;
  }
  snapshot.sources[source_key] = std::move(source);
  snapshot.agents["claude-code"] = std::move(claude);
  snapshot.agents["codex"] = std::move(codex);
  for (int i = 0; i < 10; ++i) {
    model::PortableSubagent subagent;
    subagent.object = {"Agent " + std::to_string(i), "A generated subagent", {{"skill", "generated skill " + std::to_string(i)}}};
    subagent.prompt = "You are generated.\n";
    snapshot.subagents["agent " + std::to_string(i)] = std::move(subagent);
  }
  return snapshot;
}

const model::AccountSnapshot& library() {
  static const auto snapshot = generated_library();
  return snapshot;
}

const SnapshotFileTree& library_tree() {
  static const auto tree = encode_snapshot(library()).value();
  return tree;
}

// Bytes are counted over the encoded tree in every benchmark, including those that never touch it,
// so all throughput figures share one base.
void report(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& [path, file] : library_tree()) bytes += file.bytes.size();
  state.counters["files"] = static_cast<double>(library_tree().size());
  state.counters["tree_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Validate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(library().validate());
  report(state);
}

// The tree is destroyed at the end of each iteration, so freeing it is part of the measured time.
void BM_Encode(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = encode_snapshot(library());
    benchmark::DoNotOptimize(tree);
  }
  report(state);
}

void BM_SnapshotDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_digest(library_tree()));
  report(state);
}

void BM_EncodeAndDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_digest(encode_snapshot(library()).value()));
  report(state);
}

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Decoding is handed the tree by move, so each iteration needs its own copy; it is made while
    // the clock is stopped.
    auto copy = library_tree();
    state.ResumeTiming();
    benchmark::DoNotOptimize(decode_snapshot(std::move(copy)));
  }
  report(state);
}

void BM_ProjectionDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_projection_digest(library_tree()));
  report(state);
}

// The encoded tree written out as files (executable bits kept), once, for the git peer.
const std::filesystem::path& tree_on_disk() {
  static const orvane::base::TemporaryDirectory folder =
      orvane::base::testing::temporary_directory("orvane-bench-snapshot-tree-");
  // A static initialiser makes the writing happen once, on the first call. The folder is static
  // too, so the lambda reaches it without a capture and the returned path stays valid until exit.
  static const bool written = [] {
    namespace fs = std::filesystem;
    for (const auto& [path, file] : library_tree()) {
      const fs::path target = folder.path() / "tree" / path;
      fs::create_directories(target.parent_path());
      // The temporary stream closes at the end of this statement, so the bytes are flushed before
      // the mode is changed.
      std::ofstream(target, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
      if (file.executable) fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
    }
    return true;
  }();
  (void)written;
  return folder.path();
}

bool peer_git(const std::filesystem::path& root, std::initializer_list<std::string> args) {
  // The repository sits beside the tree, so git never adds its own files and deleting it leaves
  // the tree intact. The work tree "." is resolved after -C has moved into the tree. Automatic
  // garbage collection is off so that it cannot run inside a timed step.
  std::vector<std::string> command{"git", "-C", (root / "tree").string(), "--git-dir=" + (root / "peer.git").string(),
                                   "--work-tree=.", "-c", "gc.auto=0"};
  command.insert(command.end(), args.begin(), args.end());
  return orvane::bench::run_peer(command) == 0;
}

void BM_PeerGitAddAndWriteTree(benchmark::State& state) {
  const auto& root = tree_on_disk();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    // A repository left from the previous iteration would already hold every object, and the add
    // would then have almost nothing to write.
    std::filesystem::remove_all(root / "peer.git", ignored);
    const bool made = peer_git(root, {"init", "--quiet"});
    state.ResumeTiming();
    // write-tree builds its tree from the index that add fills, so the order matters. A failed
    // init is also caught here, before either timed command starts.
    if (!made || !peer_git(root, {"add", "-A"}) || !peer_git(root, {"write-tree"}))
      return state.SkipWithError("git failed");
  }
  report(state);
}

BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SnapshotDigest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeAndDigest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ProjectionDigest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The work happens in git child processes, which this process's CPU time would miss, so wall time
// is used.
BENCHMARK(BM_PeerGitAddAndWriteTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Build the library and its tree before any timing starts.
  library_tree();
  return orvane::bench::run_with_peers(argc, argv, {{"BM_EncodeAndDigest", "BM_PeerGitAddAndWriteTree"}});
}
