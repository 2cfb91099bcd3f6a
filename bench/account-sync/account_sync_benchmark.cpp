// `orvane account sync` with nothing to do: a library of 1,000 skills (10,000 files) already
// synchronised with the local account and sync service (HTTPS on 127.0.0.1, git http-backend),
// the program started cold for every run. Peer in the same run: `git fetch` with nothing new
// from the same cloud repository.
//
// The program keeps its session in the Secret Service, so the benchmark runs itself again inside
// a fresh D-Bus session with an unlocked keyring of its own.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "account_sync_service.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "../support/generated_library.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// The first start of the program sets up a private D-Bus and keyring session and starts itself
// again inside it; the second start does the measuring. There the Bench constructor fills a data
// directory through an in-process runtime, signs in, synchronises once and clones the cloud
// repository, all before timing begins. Both benchmarks reach that state through the fixture
// pointer and time whole child processes. The constructor's steps depend on their order, since
// each uses what the one before it left.
constexpr const char* session_variable = "ORVANE_BENCH_ACCOUNT_SYNC_SESSION";

using bench_support::library;
using bench_support::SilentEvents;

// Ends the process instead of returning, so code after a failed check may dereference the result
// without a further test.
[[noreturn]] void fail(std::string_view what, std::string_view code) {
  std::cerr << what << ": " << code << "\n";
  std::exit(1);
}

// The service, a data directory holding the library, signed in and synchronised once, and a
// plain clone of the cloud repository.
struct Bench {
  // Declared first because the paths below are built from it, and so destroyed last, after the
  // service and the process runner.
  base::TemporaryDirectory work = base::testing::temporary_directory("orvane-bench-account-sync-");
  bootstrap::sync_testing::AccountSyncService service;
  fs::path data = work.path() / "data";
  fs::path home = work.path() / "home";
  fs::path clone = work.path() / "clone";
  std::string token;
  host_services::HostProcess process;

  Bench() {
    fs::create_directories(home);
    const fs::path ca = work.path() / "ca.pem";
    // The temporary stream closes at the end of this statement, so the certificate is completely
    // on disk before the runtime or git reads it.
    std::ofstream(ca) << service.ca_pem();
    ::setenv("ORVANE_ACCOUNT_SERVICE_ORIGIN", service.origin().c_str(), 1);
    ::setenv("ORVANE_ACCOUNT_SYNC_ORIGIN", service.origin().c_str(), 1);
    ::setenv("ORVANE_ACCOUNT_WEBSITE_ORIGIN", std::string(bootstrap::sync_testing::website_origin).c_str(), 1);
    ::setenv("ORVANE_ACCOUNT_TRUST_CERTIFICATE", ca.c_str(), 1);

    host_services::FileSnapshotDirectoryStore store;
    if (auto written = store.write_export(work.path() / "seed", library(), {}); !written)
      fail("seed", written.error().code());
    auto opened = bootstrap::Runtime::open_with_source_operation_events(data, home, std::make_shared<SilentEvents>());
    if (!opened) fail("open", opened.error().stable_code());
    bootstrap::Runtime& runtime = **opened;
    // The import runs in two steps: the prepared plan yields a confirmation, and applying must
    // hand back the confirmation of that same plan.
    auto prepared = runtime.prepare_account_backup_import(work.path() / "seed", {});
    if (!prepared) fail("prepare", prepared.error().stable_code());
    auto preview = prepared->preview_response();
    if (!preview) fail("preview", preview.error().code());
    auto imported = runtime.apply_prepared_account_import(
        *prepared, preview->confirmation,
        {sync_contracts::SnapshotBackupProtectionChoice::DirectOverwrite{}});
    if (!imported) fail("import", imported.error().stable_code());

    auto login = runtime.begin_user_code_login(bootstrap::account_login_metadata(std::nullopt, "en").value());
    if (!login) fail("login", login.error().code());
    service.approve(login->prompt().user_code.value_or(""));
    auto signed_in = login->poll();
    // Only a pending authorization is polled again, every 200 ms; any other error leaves the loop
    // and is reported by the check below.
    while (!signed_in && signed_in.error().kind() == account_contracts::AccountError::Kind::AuthorizationPending) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      signed_in = login->poll();
    }
    if (!signed_in) fail("login", signed_in.error().code());
    runtime.complete_account_login(*signed_in);
    { auto finished = std::move(*login); }
    auto first = runtime.synchronize_account();
    if (!first) fail("first sync", first.error().stable_code());
    // A sync that returns without an error can still end in another state, and the timed runs need
    // one that is confirmed, or they would have work left to do.
    if (first->state() != "confirmed") fail("first sync", first->state());
    // Must be set before the first run_git call, which puts the token into its request header.
    token = service.access_tokens().front();

    run_git({"clone", "--quiet", "--bare", service.origin() + "/m-" + bootstrap::sync_testing::account_id.substr(0, 32) +
                                               "/center-library.git", clone.string()});
  }

  void run_git(std::vector<std::string> args) {
    // Git takes its -c settings only ahead of the subcommand, so they go first and the caller's
    // arguments are appended. They apply to this one call and leave no configuration behind.
    std::vector<std::string> all{"-c", "http.sslCAInfo=" + (work.path() / "ca.pem").string(), "-c",
                                 "http.extraHeader=Authorization: Bearer " + token};
    all.insert(all.end(), args.begin(), args.end());
    host_services::HostProcessCommand command = host_services::git_command("/usr/bin/git");
    command.args(std::span<const std::string>(all)).current_dir(work.path());
    auto output = process.run(command);
    if (!output || !output->success()) fail("git", args.front());
  }
};

// Points at the Bench in main and owns nothing. The benchmarks are registered during static
// initialisation, before that object exists, so they look it up when they run.
Bench* fixture = nullptr;

void BM_AccountSyncNothingToDo(benchmark::State& state) {
  host_services::HostProcessCommand command{fs::path(ORVANE_PROGRAM)};
  // Built once and reused in each iteration; it names the same data directory and home that the
  // constructor synchronised.
  command.args({"--data-dir", fixture->data.string(), "account", "sync"}).env("HOME", fixture->home.string());
  for (auto _ : state) {
    auto output = fixture->process.run(command);
    // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
    if (!output || !output->success()) {
      state.SkipWithError("orvane account sync failed");
      break;
    }
  }
}

void BM_GitFetchNothingNew(benchmark::State& state) {
  // A failed fetch ends the whole program through fail, while a failed sync above only skips its
  // own benchmark.
  for (auto _ : state) fixture->run_git({"--git-dir=" + fixture->clone.string(), "fetch", "--quiet", "origin"});
}

// Wall-clock time is used because the work happens in child processes, which this process's own
// CPU time does not show.
BENCHMARK(BM_AccountSyncNothingToDo)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GitFetchNothingNew)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The variable is the guard against endless restarts: the command line below sets it to 1, so
  // the inner start skips this branch.
  if (std::getenv(session_variable) == nullptr) {
    // A fresh D-Bus session with an unlocked keyring of its own, then this program again.
    base::TemporaryDirectory keyring = base::testing::temporary_directory("orvane-bench-keyring-");
    fs::create_directories(keyring.path() / "run");
    // The XDG specification requires the runtime directory to be accessible to its owner alone, so
    // the default mode is replaced by 0700.
    fs::permissions(keyring.path() / "run", fs::perms::owner_all);
    // The word after the sh -c script becomes $0 and the later ones "$@", so the exec runs this
    // program with its original arguments. The path is resolved here because /proc/self/exe inside
    // the shell would name the shell.
    std::string line = "HOME='" + keyring.path().string() + "' XDG_RUNTIME_DIR='" + (keyring.path() / "run").string() +
                       "' XDG_DATA_HOME='" + (keyring.path() / "data").string() + "' " + session_variable +
                       "=1 dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock "
                       "--components=secrets >/dev/null && exec \"$0\" \"$@\"' '" +
                       fs::read_symlink("/proc/self/exe").string() + "'";
    for (int i = 1; i < argc; ++i) line += " '" + std::string(argv[i]) + "'";
    // Blocks until the inner run is over, which keeps the keyring directory in place for as long
    // as it is used.
    const int status = std::system(line.c_str());
    // Passes the inner exit code on: an exit with 3 gives 3, while an end by signal or a failed
    // start of the shell gives 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  Bench setup;
  fixture = &setup;
  return orvane::bench::run_with_peers(argc, argv, {{"BM_AccountSyncNothingToDo", "BM_GitFetchNothingNew"}});
}
