// Push and fetch of a 1,000-skill, 10,000-file snapshot through the local sync service (HTTPS on
// 127.0.0.1, the real git http-backend behind it), with the transport against plain `git push`
// and `git fetch` of the same commit to the same service, in the same run. Beside the transport's
// fetch is its peak memory growth: how far this process's peak resident memory rose during it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/host-services/snapshot_git_transport.hpp"
#include "orvane/host-services/testing/git_http_backend.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "../support/peak_memory.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;
const fs::path git = "/usr/bin/git";
const std::string account(64, 'a');
const std::string token = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 32 zero bytes, canonical

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Deterministic by construction: names and contents come from the indices alone, so both sides of
// each comparison transfer the same objects.
snapshot_format::SnapshotFileTree bench_tree() {
  snapshot_format::model::AccountSnapshot snapshot;
  for (int s = 0; s < skill_count; ++s) {
    snapshot_format::model::PortableSkill skill;
    const std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: generated skill " + std::to_string(s) + "\n---\n# Skill\n"),
                               false};
    // The manifest, eight more members and the skill's object: ten files a skill.
    for (int f = 1; f < files_per_skill - 1; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {
          bytes_of("part " + std::to_string(f) + " of " + name + "\n" + std::string(200, 'x') + "\n"), false};
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

// The repository is not a parameter here. Callers put --git-dir into args themselves, or name the
// path as init does.
bool run_git(std::vector<std::string> args) {
  auto command = host_services::git_command(git);
  command.args(args).output_limit(512ull * 1024 * 1024);
  auto output = host_services::HostProcess().run(command);
  return output && output->success();
}

// directory comes first because root, cloud and ca are computed from its path, and it is destroyed
// last. The request handler captures this, so the object must stay at one address, which the
// static in fixture() ensures.
struct Fixture {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-transport-");
  host_services::testing::HttpsTestServer server;
  fs::path root = directory.path() / "service";
  // The two segments below root repeat the path in git_uri(). They must stay equal, or requests
  // would miss the repository that empty_cloud() creates.
  fs::path cloud = root / ("m-" + account.substr(0, 32)) / "center-library.git";
  fs::path ca = directory.path() / "ca.pem";
  host_services::HostProcess process;
  std::shared_ptr<host_services::GitSnapshotStore> store;
  std::optional<sync_contracts::SnapshotGitRevision> commit;
  int devices = 0;

  Fixture() {
    // A request has to carry the exact bearer token, otherwise it gets 401 before the git backend
    // runs. The transport and plain git both pass this check, so both pay for it.
    server.set_handler([this](const HttpRequest& request) {
      if (request.header("authorization") != "Bearer " + token) return HttpResponse::json(401, "{}");
      return host_services::testing::git_http_backend(request, root);
    });
    // Plain git takes the certificate as a file, while the transport receives the PEM text
    // directly. The temporary stream closes here, so the file is complete before a git process
    // reads it.
    std::ofstream(ca) << server.ca_pem();
    store = open_device();
    if (!store) return;
    // On failure commit stays empty, and the benchmarks test it before using the store.
    auto made = store->create_commit(bench_tree(), {}, {"Save local account snapshot", 1});
    if (!made) std::fprintf(stderr, "commit: %s\n", std::string(made.error().code()).c_str());
    if (made) commit = *made;
  }

  std::string git_uri() const { return server.origin() + "/m-" + account.substr(0, 32) + "/center-library.git"; }
  // The branch name must match the one empty_cloud() initializes and the refs/heads/main that
  // plain git pushes to and fetches from.
  sync_contracts::SnapshotPreparedRepository remote() const { return {account, git_uri(), "main", 1}; }
  account_contracts::AccountAccess access() const {
    return {account, std::string(32, 'c'), account_contracts::AccountSecret(token)};
  }

  // A fresh device: its own data directory and sync repository.
  std::shared_ptr<host_services::GitSnapshotStore> open_device() {
    // The counter gives every call its own directory: the fixture's store is device-0, and the
    // three fetch iterations open device-1 to device-3.
    const fs::path data = directory.path() / ("device-" + std::to_string(devices++));
    fs::create_directories(data);
    sync_contracts::SnapshotSyncBinding binding{account, "https://accounts.example.test", git_uri(), 1};
    auto opened = host_services::GitSnapshotStore::open_bound({git, "git"}, process, data, binding);
    if (!opened) std::fprintf(stderr, "open: %s\n", std::string(opened.error().code()).c_str());
    if (!opened) return nullptr;
    return std::shared_ptr<host_services::GitSnapshotStore>(std::move(*opened));
  }
  std::shared_ptr<host_services::GitSnapshotTransport> transport(std::shared_ptr<host_services::GitSnapshotStore> on) {
    auto made = host_services::GitSnapshotTransport::create(std::move(on), server.origin(), account, server.ca_pem());
    return made ? *made : nullptr;
  }
  // Deletes and recreates the bare repository, so the next push finds nothing on the other side
  // and has to send the full snapshot. http.receivepack is set because git http-backend by default
  // accepts pushes only from users the web server has authenticated.
  bool empty_cloud() {
    fs::remove_all(cloud);
    fs::create_directories(cloud.parent_path());
    return run_git({"init", "--quiet", "--bare", "--initial-branch=main", cloud.string()}) &&
           run_git({"--git-dir=" + cloud.string(), "config", "http.receivepack", "true"});
  }
  // Plain git against the same service: the header and certificate given on the command line.
  std::vector<std::string> plain(const fs::path& repository, std::vector<std::string> args) const {
    // The -c settings belong to git itself and so precede the subcommand, which is the first
    // element of args.
    std::vector<std::string> all = {"--git-dir=" + repository.string(), "-c", "http.sslCAInfo=" + ca.string(), "-c",
                                    "http.extraHeader=Authorization: Bearer " + token};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

Fixture& fixture() {
  static Fixture built;
  return built;
}

void BM_TransportPush(benchmark::State& state) {
  Fixture& f = fixture();
  // One transport serves all iterations. Creating it stays outside the loop and is not timed.
  auto transport = f.transport(f.store);
  if (!f.commit || !transport) return state.SkipWithError("fixture not built");
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = f.empty_cloud();
    state.ResumeTiming();
    // SkipWithError does not end a ranged for loop by itself, so the return is needed to stop. The
    // result is tested only after ResumeTiming, which keeps pause and resume paired.
    if (!ready) return state.SkipWithError("cloud not reset");
    auto pushed = transport->push(f.remote(), f.access(), {*f.commit, std::nullopt});
    if (!pushed) return state.SkipWithError(std::string(pushed.error().code()).c_str());
  }
}

void BM_GitPush(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.commit) return state.SkipWithError("fixture not built");
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = f.empty_cloud();
    state.ResumeTiming();
    // Pushes out of the store's own repository, so both sides send the same commit. The target is
    // written as a full ref because git cannot infer a branch from a bare commit id when the name
    // does not exist yet.
    if (!ready || !run_git(f.plain(f.store->repository(),
                                   {"push", "--quiet", f.git_uri(), f.commit->text() + ":refs/heads/main"})))
      return state.SkipWithError("git push failed");
  }
}

void BM_TransportFetch(benchmark::State& state) {
  Fixture& f = fixture();
  // Fills the cloud through its local path, without the service or a token. BM_GitFetch does no
  // push of its own and needs main to be present, so it has to run after a benchmark that leaves
  // the commit there.
  if (!f.commit || !f.empty_cloud() ||
      !run_git({"--git-dir=" + f.store->repository().string(), "push", "--quiet", f.cloud.string(),
                f.commit->text() + ":refs/heads/main"}))
    return state.SkipWithError("fixture not built");
  double peak_growth_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new device has an empty repository, so each fetch transfers the whole snapshot. A reused
    // one would already hold the objects.
    auto transport = f.transport(f.open_device());
    // Created after the device is opened, so that memory used by the setup falls before the
    // measured span.
    const bench::PeakMemoryGrowth memory;
    state.ResumeTiming();
    if (!transport) return state.SkipWithError("device not opened");
    auto fetched = transport->fetch(f.remote(), f.access());
    // A call can succeed and still hold an empty result. That also counts as a failure, since the
    // cloud was filled above.
    if (!fetched || !*fetched) return state.SkipWithError("fetch failed");
    state.PauseTiming();
    // The largest growth is kept: 40, 5 and 0 MiB would report 40. A peak raised by the first
    // fetch can leave little for later ones to add, so an average would understate the need.
    peak_growth_mib = std::max(peak_growth_mib, memory.mib());
    state.ResumeTiming();
  }
  state.counters["peak_growth_mib"] = peak_growth_mib;
}

void BM_GitFetch(benchmark::State& state) {
  Fixture& f = fixture();
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new bare repository per iteration (plain-0.git, plain-1.git, plain-2.git) makes git fetch
    // everything again, as the fresh device does for the transport.
    const fs::path repository = f.directory.path() / ("plain-" + std::to_string(next++) + ".git");
    const bool ready = run_git({"init", "--quiet", "--bare", repository.string()});
    state.ResumeTiming();
    if (!ready || !run_git(f.plain(repository, {"fetch", "--quiet", "--no-tags", f.git_uri(),
                                                "refs/heads/main:refs/cloud/observed"})))
      return state.SkipWithError("git fetch failed");
  }
}

}  // namespace

// The benchmarks are registered with the pushes ahead of the fetches, and BM_TransportFetch, which
// fills the cloud, ahead of BM_GitFetch.
BENCHMARK(BM_TransportPush)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitPush)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransportFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
int main(int argc, char** argv) {
  // Each pair must use the registered function names, with the transport's benchmark first and
  // plain git's second.
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_TransportPush", "BM_GitPush"},
                                        {"BM_TransportFetch", "BM_GitFetch"}});
}
