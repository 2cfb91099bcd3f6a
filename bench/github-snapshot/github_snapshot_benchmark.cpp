// A GitHub source snapshot of a 5,000-skill repository: the first fetch into an empty cache
// and a refresh of the cached repository. The remote is local: a wrapper "git" rewrites the
// GitHub SSH address to it and keeps every other option as built.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/build_settings.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/github_provider.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr std::size_t skill_count = 5000;
const fs::path git = "/usr/bin/git";

// Reports the given path as a ready git without probing anything, which makes the provider run the
// wrapper script built in fixture(). A recheck gives the same answer.
class ReadyGit final : public git_contracts::SystemGitCapability {
public:
  explicit ReadyGit(fs::path path) : path_(std::move(path)) {}
  git_contracts::SystemGitStatus status() override { return git_contracts::SystemGitReady{path_, "git"}; }
  git_contracts::SystemGitStatus recheck() override { return status(); }

private:
  fs::path path_;
};

// False both when git could not be run and when it ran and failed.
bool run_git(const fs::path& directory, std::initializer_list<std::string_view> args, std::string input = {}) {
  auto command = host_services::git_command(git).current_dir(directory).args(args);
  command.env("GIT_COMMITTER_NAME", "Bench").env("GIT_COMMITTER_EMAIL", "bench@example.com");
  command.env("MALLOC_TOP_PAD_", "67108864");  // fast-import's many small heap steps are slow in some VMs
  if (!input.empty()) command.stdin_bytes(input);
  auto output = host_services::HostProcess().run(command);
  return output && output->success();
}

// Member order counts: the cache path is derived from the directory, which must therefore exist
// first and is destroyed last. The provider stays null if the setup failed.
struct Fixture {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-github-");
  fs::path cache = directory.path() / "git-cache";
  std::unique_ptr<source_providers::GithubProvider> provider;
  std::string remote = "git@" + std::string(base::github_host) + ":owner/skills.git";
};

Fixture& fixture() {
  // Made once and shared by both benchmarks. The remote does not change afterwards; only the cache
  // below it is emptied or refreshed.
  static Fixture built = [] {
    Fixture fixture;
    const fs::path remotes = fixture.directory.path() / "remotes";
    // The path below "remotes" must equal the part of the remote's address after the colon, as the
    // wrapper swaps only what comes before it.
    const fs::path remote = remotes / "owner" / "skills.git";
    fs::create_directories(remote);
    std::string stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbench\n";
    for (std::size_t s = 0; s < skill_count; ++s) {
      const std::string root = "skills/group-" + std::to_string(s % 50) + "/skill-" + std::to_string(s);
      const std::string manifest = "---\nname: skill-" + std::to_string(s) + "\ndescription: generated skill " +
                                   std::to_string(s) + "\n---\n# Skill\n";
      // fast-import reads exactly as many bytes as "data" announces, so the size comes from the
      // finished manifest, whose length changes with the skill's number.
      stream += "M 100644 inline " + root + "/SKILL.md\ndata " + std::to_string(manifest.size()) + "\n" + manifest + "\n";
      stream += "M 100644 inline " + root + "/notes.md\ndata 5\nnotes\n";
    }
    if (!run_git(remote, {"init", "--quiet", "--bare", "--initial-branch=main", "."}) ||
        !run_git(remote, {"fast-import", "--quiet"}, stream)) {
      return fixture;
    }
    const fs::path wrapper = fixture.directory.path() / "git";
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << git.string() << " -c 'url.file://" << remotes.string()
                           << "/.insteadOf=git@" << base::github_host << ":' \"$@\"\n";
    // Gives the script its execute bit. The unnamed stream above has closed the file by now; Linux
    // refuses to execute a file that is still open for writing.
    fs::permissions(wrapper, fs::perms::owner_all);
    // Assigned last, so a provider that is not null means that both the remote and the wrapper are
    // ready.
    fixture.provider = std::make_unique<source_providers::GithubProvider>(
        fixture.cache, std::make_shared<ReadyGit>(wrapper), host_services::HostProcess());
    return fixture;
  }();
  return built;
}

// Takes one snapshot for either benchmark. On false the state already carries the error, so the
// caller only has to return.
bool snapshot(benchmark::State& state, Fixture& built) {
  const source_contracts::SourceCancellationToken token;
  auto taken = built.provider->snapshot_prepared(
      source_contracts::SourceProviderId::unchecked("example.skills"), "owner/skills", "Skills", built.remote, "HEAD",
      "", nlohmann::json{{"version", 1}}, nlohmann::json::object(), token,
      std::make_shared<source_contracts::NoopSourceProviderProgressReporter>());
  // A snapshot with too few or too many members counts as a failure, so an incomplete one is never
  // reported as a fast one.
  if (!taken || taken->members.size() != skill_count) {
    // Held in a local string so that the pointer passed on stays valid during the call.
    const std::string message = taken ? "wrong member count" : std::string(taken.error().message());
    state.SkipWithError(message.c_str());
    return false;
  }
  return true;
}

void BM_SnapshotFirstFetch(benchmark::State& state) {
  Fixture& built = fixture();
  if (!built.provider) return state.SkipWithError("remote not built");
  for (auto _ : state) {
    // Deleting the old cache is kept out of the time. In the first round the folder may not exist
    // yet, which remove_all accepts.
    state.PauseTiming();
    fs::remove_all(built.cache);
    state.ResumeTiming();
    if (!snapshot(state, built)) return;
  }
  state.counters["skills"] = skill_count;
}

void BM_SnapshotRefresh(benchmark::State& state) {
  Fixture& built = fixture();
  if (!built.provider) return state.SkipWithError("remote not built");
  if (!snapshot(state, built)) return;  // the cache exists before the first timed run
  for (auto _ : state) {
    // Nothing was committed to the remote since the last snapshot, so this measures a refresh that
    // finds no new commit.
    if (!snapshot(state, built)) return;
  }
  state.counters["skills"] = skill_count;
}

// Wall time, since git runs in child processes whose CPU time would not show up in this thread's.
BENCHMARK(BM_SnapshotFirstFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvane::bench::run_with_peers(argc, argv, {}); }
