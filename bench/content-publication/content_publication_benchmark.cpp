// Publishing a new content of 1,000 files / 100 MiB into a library skill linked into four agents
// (one journaled change: staging, the artifact published, a baseline and a new version committed
// in versions.git, four links swapped, the compare-and-swap, the finish), against copying the
// same tree with `cp -r` and recording it with `git add -A && git commit` in a scratch repository.
//
//   PublishNewContent   publish_skill_bundle_locked with a bundle held in memory
//   PeerCopyAndCommit   cp -r of the tree on disk, git add -A, git commit, in a fresh repository
//
// Every iteration gets content it has never seen (each file's bytes depend on the iteration), so
// neither side finds its objects already written. Building the bundle, writing the peer's tree
// and creating its repository are outside the timing.


#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../support/peer_process.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/persistence/lifecycle/content_publication.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "../support/peer_ratio.hpp"


namespace {

namespace fs = std::filesystem;
namespace persistence = orvane::persistence;
using orvane::content_contracts::ContentBundle;

constexpr int file_count = 1000;
constexpr std::size_t file_size = 100 * 1024 * 1024 / file_count;
const std::vector<std::string> agents = {"claude-code", "codex", "opencode", "openclaw"};
const fs::path git = "/usr/bin/git";

// Printable text from a small generator: as compressible as source text, never repeated.
std::vector<std::uint8_t> file_bytes(std::uint64_t seed, std::size_t size) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n0123456789.,;:-_()[]{}";
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(alphabet[state % (sizeof(alphabet) - 1)]);
  }
  return bytes;
}

ContentBundle content(int iteration) {
  ContentBundle bundle{"bench", "Writer", {}, {}};
  for (int folder = 0; folder < 10; ++folder) bundle.directories.push_back("part-" + std::to_string(folder));
  const std::string head = "# Writer\nrevision " + std::to_string(iteration) + "\n";
  bundle.files.push_back({"SKILL.md", std::vector<std::uint8_t>(head.begin(), head.end()), false});
  for (int index = 1; index < file_count; ++index) {
    bundle.files.push_back({"part-" + std::to_string(index % 10) + "/file-" + std::to_string(index) + ".md",
                            file_bytes(static_cast<std::uint64_t>(iteration) * file_count + index, file_size), false});
  }
  return bundle;
}

void write_tree(const ContentBundle& bundle, const fs::path& folder) {
  for (const auto& file : bundle.files) {
    const fs::path path = folder / file.path;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                static_cast<std::streamsize>(file.bytes.size()));
  }
}

void PublishNewContent(benchmark::State& state) {
  orvane::base::TemporaryDirectory work = orvane::base::testing::temporary_directory("orvane-bench-publication-");
  auto storage = persistence::state::ManagedStorage::open_with_process(
      work.path() / "data", std::make_shared<orvane::host_services::HostProcess>());
  persistence::state::FileArtifactStore files(storage->content_root());
  auto staged = files.stage("setup", content(0));
  (void)files.commit(*staged);
  const fs::path target = storage->artifact_path(staged->artifact_hash);
  std::string sql = "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-1', 'skill',"
                    " 'Writer', 'writer', '" + staged->artifact_hash + "');";
  for (const auto& agent : agents) {
    const fs::path entry = work.path() / "home" / ("." + agent) / "skills" / "Writer";
    fs::create_directories(entry.parent_path());
    fs::create_directory_symlink(target, entry);
    sql += "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('skill-1', '" + agent +
           "', '" + staged->artifact_hash + "'); INSERT INTO managed_entries(agent_id, entry_name, center_id,"
           " entry_path, expected_target_path, expected_artifact_hash) VALUES ('" + agent + "', 'Writer', 'skill-1', '" +
           entry.string() + "', '" + target.string() + "', '" + staged->artifact_hash + "');";
  }
  (void)storage->state_store().persistence_connection()->connection().execute(sql);

  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto bundle = content(++iteration);
    auto skill = persistence::state::skill(*storage, "skill-1");
    state.ResumeTiming();
    auto published = persistence::lifecycle::content::publish_skill_bundle_locked(
        *storage, **skill, bundle, "source_sync", git, std::nullopt);
    if (!published || published->affected.size() != agents.size()) state.SkipWithError("publish failed");
  }
}

void PeerCopyAndCommit(benchmark::State& state) {
  orvane::base::TemporaryDirectory work = orvane::base::testing::temporary_directory("orvane-bench-peer-");
  const fs::path source = work.path() / "source";
  const fs::path scratch = work.path() / "scratch";
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(source);
    fs::remove_all(scratch);
    write_tree(content(++iteration), source);
    (void)orvane::bench::run_peer({"git", "init", "-q", scratch.string()});
    state.ResumeTiming();
    const int status = orvane::bench::run_peer(
        {"sh", "-c",
         "cp -r '" + source.string() + "' '" + (scratch / "Writer").string() + "' && cd '" + scratch.string() +
             "' && git add -A && git -c user.name=bench -c user.email=bench@invalid commit -q -m v"});
    if (status != 0) state.SkipWithError("peer failed");
  }
}

BENCHMARK(PublishNewContent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PeerCopyAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"PublishNewContent", "PeerCopyAndCommit"}});
}
