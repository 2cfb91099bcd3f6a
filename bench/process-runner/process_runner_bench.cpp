// The process runner's overhead for /bin/true against posix_spawn + waitpid alone (the runner adds
// the capture files, the environment copy and its wait on the child's pidfd), and 100 runs of
// `git --version` through it against a shell loop of the same, started directly.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "orvane/host-services/host_process.hpp"
#include "../support/peer_ratio.hpp"

// POSIX leaves the declaration of this variable to the program. The direct spawns below pass it
// on, so their children get this process's environment.
extern char** environ;

namespace {

using orvane::host_services::HostProcess;
using orvane::host_services::HostProcessCommand;

void BM_PosixSpawnWaitpid(benchmark::State& state) {
  // A writable array, because posix_spawn takes its arguments as pointers to non-const char; the
  // list has to end with a null pointer.
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    // posix_spawn returns the error number itself and 0 on success, so the test is against 0, not
    // -1.
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PosixSpawnWaitpid)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HostProcessRun(benchmark::State& state) {
  HostProcess runner;
  // Argument 1 asks for a process group of the child's own, 0 does without. The command is built
  // once, outside the timed loop.
  const HostProcessCommand command = HostProcessCommand("/bin/true").own_process_group(state.range(0) != 0);
  for (auto _ : state) {
    auto output = runner.run(command);
    if (!output) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(output);
  }
}
// ArgName puts the label into the benchmark's name, giving own_group:1 and own_group:0, the
// spelling main uses for its pairs.
BENCHMARK(BM_HostProcessRun)->Arg(1)->Arg(0)->ArgName("own_group")->Unit(benchmark::kMicrosecond)->UseRealTime();

// /bin/true writes nothing, so this shows the cost of the streaming call itself and not of
// handling data.
void BM_HostProcessStreaming(benchmark::State& state) {
  HostProcess runner;
  const HostProcessCommand command("/bin/true");
  for (auto _ : state) {
    auto output = runner.run_streaming_stdout(command, nullptr, [](auto) { return true; });
    if (!output) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_HostProcessStreaming)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One iteration is 100 runs in sequence, so the reported time is for all 100, as it is for the
// shell loop.
void BM_HostProcessGitVersion100(benchmark::State& state) {
  HostProcess runner;
  const HostProcessCommand command = HostProcessCommand("/usr/bin/git").arg("--version");
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto output = runner.run(command);
      if (!output || !output->success()) state.SkipWithError("git --version failed");
    }
  }
}
BENCHMARK(BM_HostProcessGitVersion100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellLoopGitVersion100(benchmark::State& state) {
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  // Counts from 0 and stops at 100, which gives 100 runs. It uses the same git path as the
  // runner's benchmark and discards the output.
  char script[] = "i=0; while [ $i -lt 100 ]; do /usr/bin/git --version >/dev/null; i=$((i+1)); done";
  char* argv[] = {shell, flag, script, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("shell loop failed");
  }
}
BENCHMARK(BM_ShellLoopGitVersion100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Both variants of the runner are set against the same bare spawn, so their two ratios also show
// what the process group costs.
int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_HostProcessRun/own_group:0", "BM_PosixSpawnWaitpid"},
                                        {"BM_HostProcessRun/own_group:1", "BM_PosixSpawnWaitpid"},
                                        {"BM_HostProcessGitVersion100", "BM_ShellLoopGitVersion100"}});
}
