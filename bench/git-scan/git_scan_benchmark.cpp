// The streamed skill scan of a cached repository of 5,000 skills (listing and descriptions),
// against `git ls-tree -r` of the same commit alone, in the same run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/git_repository.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr int skill_count = 5000;
const fs::path git = "/usr/bin/git";

// True only if git could be run and also reported success. Input is passed on stdin only when
// there is some.
bool run_git(const fs::path& directory, std::initializer_list<std::string_view> args, std::string input = {}) {
  auto command = host_services::git_command(git).current_dir(directory).args(args);
  command.env("GIT_COMMITTER_NAME", "Bench").env("GIT_COMMITTER_EMAIL", "bench@example.com");
  command.env("MALLOC_TOP_PAD_", "67108864");  // fast-import's many small heap steps are slow in some VMs
  if (!input.empty()) command.stdin_bytes(input);
  auto output = host_services::HostProcess().run(command);
  return output && output->success();
}

// The directory is declared first and so destroyed last, after the repository that lives in it. A
// null repository means that the setup failed.
struct Cache {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-git-");
  std::unique_ptr<source_providers::GitRepository> repository;
  std::string commit;
};

Cache& cache() {
  // Built once, on first use, and shared by both benchmarks, so its cost falls outside their timed
  // loops and both read the same commit.
  static Cache built = [] {
    Cache cache;
    const fs::path remote = cache.directory.path() / "remote.git";
    fs::create_directories(remote);
    // One fast-import stream describes the whole commit, which spares a working tree of 10,000
    // files. Each "data" count must equal the bytes that follow, as 5 does for "bench".
    std::string stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbench\n";
    for (int s = 0; s < skill_count; ++s) {
      // Spreads the skills over 50 groups of 100; skill 123 lands in skills/group-23/skill-123.
      const std::string root = "skills/group-" + std::to_string(s % 50) + "/skill-" + std::to_string(s);
      const std::string manifest = "---\nname: skill-" + std::to_string(s) + "\ndescription: generated skill " +
                                   std::to_string(s) + "\n---\n# Skill\n";
      // The size is taken from the finished manifest because it varies with the digits: 61 bytes
      // for skill 7, 63 for skill 10.
      stream += "M 100644 inline " + root + "/SKILL.md\ndata " + std::to_string(manifest.size()) + "\n" + manifest + "\n";
      stream += "M 100644 inline " + root + "/notes.md\ndata 5\nnotes\n";
    }
    // The order matters: the import needs the repository that init creates. If either fails, the
    // repository stays null and the benchmarks are skipped with an error.
    if (!run_git(remote, {"init", "--quiet", "--bare", "--initial-branch=main", "."}) ||
        !run_git(remote, {"fast-import", "--quiet"}, stream)) {
      return cache;
    }
    auto repository = source_providers::GitRepository::open_or_fetch_cancellable(
        host_services::HostProcess(), git, "file://" + remote.string(), "main",
        cache.directory.path() / "git-cache" / "source.git", nullptr);
    if (!repository) return cache;
    // Resolved once to a fixed commit, which both the scan and ls-tree are then given.
    auto commit = repository->resolve_commit(std::string(source_providers::git_private_ref));
    if (!commit) return cache;
    cache.commit = *commit;
    // Set last, so a repository that is not null implies that the commit is filled in too.
    cache.repository = std::make_unique<source_providers::GitRepository>(std::move(*repository));
    return cache;
  }();
  return built;
}

void BM_ScanSkills(benchmark::State& state) {
  Cache& cached = cache();
  if (!cached.repository) return state.SkipWithError("repository not built");
  auto reporter = std::make_shared<source_contracts::NoopSourceProviderProgressReporter>();
  for (auto _ : state) {
    source_providers::ProgressBatchEmitter emitter(reporter, "github", "bench", "bench");
    auto skills = cached.repository->scan_skills_cancellable(cached.commit, "", nullptr, emitter);
    // Checks the count and that the first skill has a description, so a scan that only listed the
    // skills would not pass as a full one.
    if (!skills || skills->size() != skill_count || !skills->front().description) state.SkipWithError("scan failed");
  }
  state.counters["skills"] = skill_count;
}

void BM_GitLsTreeAlone(benchmark::State& state) {
  Cache& cached = cache();
  if (!cached.repository) return state.SkipWithError("repository not built");
  // Built outside the loop; each round then times starting git, its listing and collecting the
  // output.
  const auto command =
      host_services::git_command(git).args({"-C", cached.repository->repository().string(), "ls-tree", "-r"}).arg(
          cached.commit);
  host_services::HostProcess process;
  for (auto _ : state) {
    auto output = process.run(command);
    if (!output || !output->success()) state.SkipWithError("ls-tree failed");
  }
}

BENCHMARK(BM_ScanSkills)->Unit(benchmark::kMillisecond)->UseRealTime();
// The work happens in a child process, whose CPU time is not this thread's, so wall time is what
// has to be measured.
BENCHMARK(BM_GitLsTreeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_ScanSkills", "BM_GitLsTreeAlone"}});
}
