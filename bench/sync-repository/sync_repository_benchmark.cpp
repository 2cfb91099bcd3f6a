// Writing and reading a 1,000-skill, 10,000-file snapshot in the sync repository, against plain
// git doing the same work on the same tree (`git add -A` + `git commit`, and `git archive`), in
// the same run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;
const fs::path git = "/usr/bin/git";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The content depends only on the loop indices, so repeated runs measure the same bytes. For s = 7
// and f = 2 the member is docs/part-2.md of skill-7: a short first line, then 200 x's. No random
// data is used, which keeps the store and git working on one fixed tree.
snapshot_format::SnapshotFileTree bench_tree() {
  snapshot_format::model::AccountSnapshot snapshot;
  for (int s = 0; s < skill_count; ++s) {
    snapshot_format::model::PortableSkill skill;
    const std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: generated skill " + std::to_string(s) + "\n---\n# Skill\n"), false};
    // The manifest, eight more members and the skill's object: ten files a skill.
    for (int f = 1; f < files_per_skill - 1; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {
          bytes_of("part " + std::to_string(f) + " of " + name + "\n" + std::string(200, 'x') + "\n"), false};
    // The map key repeats object.name. The skill is moved in because a new one is built on the
    // next pass.
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

// The peer's repository lives outside the work tree and never runs `gc --auto` in the background, so that one
// iteration's repository can be removed before the next, and nothing of it is left to a later run.
bool run_git(const fs::path& directory, const fs::path& git_dir, std::initializer_list<std::string_view> args) {
  // The working directory is what "--work-tree=." resolves against, so paths are staged relative
  // to the passed directory.
  auto command = host_services::git_command(git).current_dir(directory);
  // Options of git itself have to stand before the subcommand, so the caller's args go last.
  command.args({"-c", "gc.auto=0"}).arg("--git-dir=" + git_dir.string()).arg("--work-tree=.").args(args);
  // git commit needs an author and a committer. The environment supplies both, so the run does not
  // depend on the user's git configuration.
  command.env("GIT_AUTHOR_NAME", "Bench").env("GIT_AUTHOR_EMAIL", "bench@example.invalid");
  command.env("GIT_COMMITTER_NAME", "Bench").env("GIT_COMMITTER_EMAIL", "bench@example.invalid");
  // git archive writes its whole tar to standard output. With a 512-byte header and at least one
  // 512-byte block for each of 10,000 files, that is about 10 MiB, well below this limit.
  command.output_limit(512ull * 1024 * 1024);
  auto output = host_services::HostProcess().run(command);
  // A process that could not be run and one that exited unsuccessfully both come back as false.
  return output && output->success();
}

// Member order matters: directory is initialized before work, which is derived from it, and is
// destroyed after the store that keeps its data inside it.
struct Fixture {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-sync-");
  snapshot_format::SnapshotFileTree tree = bench_tree();
  std::unique_ptr<host_services::GitSnapshotStore> store;
  std::optional<sync_contracts::SnapshotGitRevision> commit;
  fs::path work = directory.path() / "work";

  Fixture() {
    fs::create_directories(directory.path() / "data");
    std::string account(64, 'a');
    sync_contracts::SnapshotSyncBinding binding{
        account, "https://accounts.example.test",
        "https://sync.example.test/m-" + account.substr(0, 32) + "/center-library.git", 1};
    auto opened = host_services::GitSnapshotStore::open_bound({git, "git"}, host_services::HostProcess(),
                                                              directory.path() / "data", binding);
    // An early return leaves commit empty, and that is the sign of failure the store benchmarks
    // test before they start timing.
    if (!opened) return;
    store = std::move(*opened);
    // This commit is the one BM_StoreRead reads back. It uses time 1, so the timed commits start
    // at 2.
    auto made = store->create_commit(tree, {}, {"Save local account snapshot", 1});
    if (made) commit = *made;
    // Writes the encoded tree to disk so that git stages the very bytes the store was given.
    // Binary mode prevents newline translation, and each temporary stream closes its file at the
    // end of its statement.
    for (const auto& [path, file] : tree) {
      fs::create_directories((work / path).parent_path());
      std::ofstream(work / path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
  }
};

Fixture& fixture() {
  // Built on the first call and shared by the benchmarks afterwards. They call it ahead of their
  // timed loops, so the setup is not measured.
  static Fixture built;
  return built;
}

void BM_StoreCreateCommit(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.commit) return state.SkipWithError("store not built");
  // The time rises with each iteration (2, 3, 4). A git commit id is a hash over its content
  // including the times, so commits with equal tree, message and time could share one id.
  std::int64_t time = 2;
  for (auto _ : state) {
    auto commit = f.store->create_commit(f.tree, {}, {"Save local account snapshot", time++});
    if (!commit) state.SkipWithError(std::string(commit.error().code()).c_str());
  }
  state.counters["files"] = static_cast<double>(f.tree.size());
}

void BM_StoreRead(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.commit) return state.SkipWithError("store not built");
  for (auto _ : state) {
    auto tree = f.store->read(*f.commit);
    // Comparing the sizes turns an incomplete read into an error instead of a fast result.
    if (!tree || tree->size() != f.tree.size()) state.SkipWithError("read failed");
  }
}

// Needs a repository already initialized at git_dir. The commit is skipped if staging fails.
bool git_add_and_commit(const Fixture& f, const fs::path& git_dir) {
  return run_git(f.work, git_dir, {"add", "-A"}) && run_git(f.work, git_dir, {"commit", "--quiet", "-m", "bench"});
}

void BM_GitAddAndCommit(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path git_dir = f.directory.path() / "peer-commit.git";
  for (auto _ : state) {
    // Recreating the repository is left out of the timing. Starting empty matters: with objects
    // left from the previous iteration, git add would have less to write.
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(git_dir, ignored);
    bool ready = run_git(f.work, git_dir, {"init", "--quiet"});
    state.ResumeTiming();
    if (!ready || !git_add_and_commit(f, git_dir)) state.SkipWithError("git failed");
  }
}

void BM_GitArchive(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path git_dir = f.directory.path() / "peer-archive.git";
  // The archive only reads, so one repository serves all iterations, and a repeated run of this
  // function finds it and skips the setup.
  if (!fs::exists(git_dir) && (!run_git(f.work, git_dir, {"init", "--quiet"}) || !git_add_and_commit(f, git_dir)))
    return state.SkipWithError("git failed");
  for (auto _ : state)
    if (!run_git(f.work, git_dir, {"archive", "--format=tar", "HEAD"})) state.SkipWithError("git archive failed");
}

}  // namespace

BENCHMARK(BM_StoreCreateCommit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitAddAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitArchive)->Unit(benchmark::kMillisecond)->Iterations(3);
int main(int argc, char** argv) {
  // The strings repeat the function names registered above, so renaming a benchmark means changing
  // its pair here too. Each pair puts the store's benchmark first and git's second.
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_StoreCreateCommit", "BM_GitAddAndCommit"},
                                        {"BM_StoreRead", "BM_GitArchive"}});
}
