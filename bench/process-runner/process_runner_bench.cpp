// The process runner's overhead for /bin/true against posix_spawn + waitpid alone. The runner
// adds the capture files, the environment copy and 25 ms polling; the last dominates for short
// children, since the first poll comes at once and the next one 25 ms later.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "orvane/host-services/host_process.hpp"

extern char** environ;

namespace {

using orvane::host_services::HostProcess;
using orvane::host_services::HostProcessCommand;

void BM_PosixSpawnWaitpid(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PosixSpawnWaitpid)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HostProcessRun(benchmark::State& state) {
  HostProcess runner;
  const HostProcessCommand command = HostProcessCommand("/bin/true").own_process_group(state.range(0) != 0);
  for (auto _ : state) {
    auto output = runner.run(command);
    if (!output) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_HostProcessRun)->Arg(1)->Arg(0)->ArgName("own_group")->Unit(benchmark::kMicrosecond)->UseRealTime();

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

}  // namespace

BENCHMARK_MAIN();
