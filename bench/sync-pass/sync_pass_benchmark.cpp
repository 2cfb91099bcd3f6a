// One sync pass over a 1,000-skill, 10,000-file library against the local sync service (HTTPS on
// 127.0.0.1, git http-backend, provisioning, status and acceptance): a pass with nothing to do
// and a pass that uploads one changed skill, beside plain `git fetch` (nothing new) and
// `git push` (one changed skill) against the same service in the same run. Beside each pass is its
// peak memory growth: how far this process's peak resident memory rose during it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cloud_service.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "sync_device.hpp"
#include "../support/peak_memory.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using membership_sync::testing::CloudService;
using membership_sync::testing::SyncDevice;
using snapshot_format::SnapshotFileTree;

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;
const std::string account(64, 'a');

account_contracts::AccountSecret bench_token() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(3);
  return account_contracts::AccountSecret::encode(bytes);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Skill 0's manifest carries `revision`, so each revision changes exactly one skill.
SnapshotFileTree bench_tree(int revision) {
  snapshot_format::model::AccountSnapshot snapshot;
  for (int s = 0; s < skill_count; ++s) {
    snapshot_format::model::PortableSkill skill;
    const std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    const std::string note = s == 0 ? " revision " + std::to_string(revision) : "";
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: generated skill " + std::to_string(s) + "\n---\n# Skill" +
                                        note + "\n"),
                               false};
    for (int f = 1; f < files_per_skill - 1; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {
          bytes_of("part " + std::to_string(f) + " of " + name + "\n" + std::string(200, 'x') + "\n"), false};
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

struct Fixture {
  account_contracts::AccountSecret token = bench_token();
  CloudService cloud{account, std::string(token.expose())};
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-sync-pass-");
  SyncDevice device{directory.path() / "device", cloud.origin(), cloud.ca_pem(), account, std::string(32, 'c'),
                    token};
  fs::path ca = directory.path() / "ca.pem";
  fs::path plain = directory.path() / "plain.git";
  // The push peer moves the head of the cloud it pushes to, so it pushes to a service of its own that
  // starts from the same head: the passes keep seeing the head they confirmed, in any order.
  CloudService peer_cloud{account, std::string(token.expose())};
  fs::path peer_plain = directory.path() / "peer-plain.git";
  fs::path peer_ca = directory.path() / "peer-ca.pem";
  int revision = 0;
  SnapshotFileTree current = bench_tree(0);
  bool ready = false;

  Fixture() {
    std::ofstream(ca) << cloud.ca_pem();
    auto first = device.pass(current);
    if (!first) std::fprintf(stderr, "first pass: %s\n", first.error().c_str());
    ready = first && first->report().state() == "confirmed";
    // A plain repository holding what the cloud holds, for the git peers.
    cloud.git({"init", "--quiet", "--bare", plain.string()});
    cloud.git(with_service({"fetch", "--quiet", "--no-tags", cloud.git_uri(), "refs/heads/main:refs/heads/main"}));
    cloud.git({"init", "--quiet", "--bare", peer_plain.string()});
    cloud.git({"--git-dir=" + plain.string(), "push", "--quiet", peer_plain.string(), "refs/heads/main:refs/heads/main"});
    peer_cloud.git({"--git-dir=" + plain.string(), "push", "--quiet", peer_cloud.repository().string(),
                    "refs/heads/main:refs/heads/main"});
    std::ofstream(peer_ca) << peer_cloud.ca_pem();
  }

  std::vector<std::string> with_service(std::vector<std::string> args) const {
    return with(plain, ca, std::move(args));
  }
  std::vector<std::string> with_peer_service(std::vector<std::string> args) const {
    return with(peer_plain, peer_ca, std::move(args));
  }

private:
  std::vector<std::string> with(const fs::path& git_dir, const fs::path& authority,
                                std::vector<std::string> args) const {
    std::vector<std::string> all = {"--git-dir=" + git_dir.string(), "-c", "http.sslCAInfo=" + authority.string(),
                                    "-c", "http.extraHeader=Authorization: Bearer " + std::string(token.expose())};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

Fixture& fixture() {
  static Fixture built;
  return built;
}

bool confirmed(const std::expected<membership_sync::SnapshotSyncOutcome, std::string>& outcome) {
  return outcome && outcome->report().state() == "confirmed";
}

// One pass of the device over `next`'s tree, timed, with its peak memory growth kept.
template <typename Next>
void passes(benchmark::State& state, Next next) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("fixture not built");
  double peak_growth_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    next(f);
    const bench::PeakMemoryGrowth memory;
    state.ResumeTiming();
    if (!confirmed(f.device.pass(f.current))) return state.SkipWithError("pass not confirmed");
    state.PauseTiming();
    peak_growth_mib = std::max(peak_growth_mib, memory.mib());
    state.ResumeTiming();
  }
  state.counters["peak_growth_mib"] = peak_growth_mib;
}

void BM_PassWithoutChange(benchmark::State& state) {
  passes(state, [](Fixture&) {});
}

void BM_PassUploadingOneSkill(benchmark::State& state) {
  passes(state, [](Fixture& f) { f.current = bench_tree(++f.revision); });
}

void BM_GitFetchNothingNew(benchmark::State& state) {
  Fixture& f = fixture();
  f.cloud.git(f.with_service({"fetch", "--quiet", "--no-tags", f.cloud.git_uri(), "+refs/heads/main:refs/heads/main"}));
  for (auto _ : state) {
    f.cloud.git(f.with_service({"fetch", "--quiet", "--no-tags", f.cloud.git_uri(), "+refs/heads/main:refs/heads/main"}));
  }
}

// A commit changing skill 0's manifest on top of the peer's cloud head, pushed with plain git.
void BM_GitPushOneSkill(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dir = "--git-dir=" + f.peer_plain.string();
  for (auto _ : state) {
    state.PauseTiming();
    f.peer_cloud.git(f.with_peer_service(
        {"fetch", "--quiet", "--no-tags", f.peer_cloud.git_uri(), "+refs/heads/main:refs/heads/main"}));
    const std::string head = f.peer_cloud.git({dir, "rev-parse", "refs/heads/main"});
    const std::string path = "skills/skill-0/files/SKILL.md";
    const std::string blob = f.peer_cloud.git({dir, "hash-object", "-w", "--stdin"},
                                         "---\ndescription: plain " + std::to_string(++f.revision) + "\n---\n");
    const std::string index = (f.directory.path() / "peer-plain.index").string();
    fs::remove(index);
    f.peer_cloud.git({dir, "read-tree", "--index-output=" + index, head});
    const std::string tree = [&] {
      host_services::HostProcessCommand command = host_services::git_command("/usr/bin/git");
      command.args({dir, "update-index", "--add", "--cacheinfo", "100644," + blob + "," + path})
          .env("GIT_INDEX_FILE", index);
      (void)host_services::HostProcess().run(command);
      host_services::HostProcessCommand write = host_services::git_command("/usr/bin/git");
      write.args({dir, "write-tree"}).env("GIT_INDEX_FILE", index);
      auto out = host_services::HostProcess().run(write).value();
      std::string text(out.stdout.begin(), out.stdout.end());
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }();
    const std::string commit = f.peer_cloud.git({dir, "commit-tree", tree, "-p", head, "-m", "plain"});
    state.ResumeTiming();
    f.peer_cloud.git(f.with_peer_service({"push", "--quiet", f.peer_cloud.git_uri(), commit + ":refs/heads/main"}));
  }
}

}  // namespace

BENCHMARK(BM_PassWithoutChange)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GitFetchNothingNew)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PassUploadingOneSkill)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GitPushOneSkill)->Unit(benchmark::kMillisecond)->Iterations(5);
int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_PassWithoutChange", "BM_GitFetchNothingNew"},
                                        {"BM_PassUploadingOneSkill", "BM_GitPushOneSkill"}});
}
