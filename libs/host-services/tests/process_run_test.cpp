/*
 * Runs small real programs through HostProcess and checks what comes back as output, what comes
 * back as an error code and what is left running or on disk. Most children are shell scripts that
 * the runner puts in a process group of their own. Tests that expect a kill let the script write
 * its process id to a file; as the shell leads its group, that number is also the group id given
 * to process_group_alive. Stalls, timeouts and late output are produced with real sleeps, so the
 * durations in the scripts and in the limits belong together.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/host_process.hpp"
#include "owned_child.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

using testing::read_text;
using testing::shell;
using testing::text_of;

TEST(HostProcessRun, ExitStatusIsAnOutputNotAFailure) {
  HostProcess runner;
  // The three results are checked separately: the status, and each stream without the other's
  // bytes mixed in. An error value would mean that the run itself went wrong, not that the program
  // returned 3.
  auto output = runner.run(shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(output.has_value()) << output.error().code();
  EXPECT_EQ(output->exit_code(), 3);
  EXPECT_FALSE(output->success());
  EXPECT_EQ(text_of(output->stdout), "out");
  EXPECT_EQ(text_of(output->stderr), "err");

  auto fine = runner.run(HostProcessCommand("/bin/true"));
  ASSERT_TRUE(fine.has_value());
  EXPECT_TRUE(fine->success());
}

TEST(HostProcessRun, StandardInputIsNullDeviceOrExactlyTheGivenBytes) {
  HostProcess runner;
  // With no input given, cat meets end of file at once and exits; a stream left open would keep it
  // waiting.
  auto without = runner.run(HostProcessCommand("/bin/cat"));
  ASSERT_TRUE(without.has_value());
  EXPECT_TRUE(without->stdout.empty());

  // The length 17 counts the zero byte in the middle: 9 for the first line with its line feed, 4
  // for "line", 1 for the zero and 3 for "two". The run can end only if cat also sees end of file
  // after those bytes.
  std::string bytes("line one\nline\0two", 17);
  auto with = runner.run(HostProcessCommand("/bin/cat").stdin_bytes(bytes));
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(text_of(with->stdout), bytes);
}

TEST(HostProcessRun, OutputOfExactlyTheCapPassesAndOneByteMoreFails) {
  HostProcess runner;
  // The same script writes its 1000 bytes to standard output and then, in the second round, to
  // standard error, so the cap must hold for either stream.
  for (const char* stream : {"", ">&2"}) {
    SCOPED_TRACE(stream);
    std::string script = std::string("head -c 1000 /dev/zero ") + stream;
    auto exact = runner.run(shell(script).output_limit(1000));
    ASSERT_TRUE(exact.has_value()) << exact.error().code();
    EXPECT_EQ(exact->stdout.size() + exact->stderr.size(), 1000u);

    auto over = runner.run(shell(script).output_limit(999));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code(), "process_output_too_large");
  }
}

TEST(HostProcessRun, OversizedOutputKillsARunningChild) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  HostProcess runner;
  // The process id is written before the output so that the file exists by the time the child is
  // killed. 5000 bytes pass the cap of 100, and the sleep keeps the shell alive, so its group can
  // only be gone because the runner ended it.
  auto over = runner.run(shell("echo $$ > '" + (home.path() / "pid").string() + "'; head -c 5000 /dev/zero; sleep 30")
                             .output_limit(100));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "process_output_too_large");
  pid_t group = std::stoi(read_text(home.path() / "pid"));
  EXPECT_EQ(process_group_alive(group), false);
}

TEST(HostProcessRun, TimeOutKillsTheWholeGroupIncludingGrandchildren) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  HostProcess runner;
  auto pid_file = (home.path() / "pid").string();
  // The shell itself exits at once with status 0 and leaves the sleep behind in its group. The run
  // still counts as going on, so it is the one-second limit that ends it, and the kill has to
  // reach the grandchild as well.
  auto result =
      runner.run(shell("echo $$ > '" + pid_file + "'; sleep 30 & exit 0").timeout(std::chrono::seconds(1)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "process_timed_out");
  pid_t group = std::stoi(read_text(pid_file));
  EXPECT_EQ(process_group_alive(group), false);
  EXPECT_FALSE(runner.has_owned_unconfirmed_processes());
}

// A child that keeps writing (to either stream) outlives the stall time; one that goes quiet, at
// the start or after some output, is stopped with its whole group.
TEST(HostProcessRun, AStallTimeStopsOnlyAChildWhoseOutputStandsStill) {
  struct Case {
    std::string name;
    std::string script;
    std::string outcome;
  };
  // The writing scripts print six times with half a second after each, about 3 seconds in all,
  // which is more than the 2-second stall time though no single pause comes near it. They pass
  // only if output restarts the clock.
  const std::vector<Case> cases{
      {"silent from the start", "sleep 30", "process_stalled"},
      {"silent after a line", "echo started; sleep 30", "process_stalled"},
      {"writing to standard error", "for i in 1 2 3 4 5 6; do echo $i >&2; sleep 0.5; done", "ok"},
      {"writing to standard output", "for i in 1 2 3 4 5 6; do echo $i; sleep 0.5; done", "ok"},
  };
  // Each case waits out seconds of its children's sleep: the cases run side by side, one runner each.
  std::vector<std::thread> runs;
  for (const Case& c : cases) {
    // The reference to c stays valid because the threads are joined before cases goes out of
    // scope. The trace is set inside the thread because GoogleTest keeps traces per thread.
    runs.emplace_back([&c] {
      SCOPED_TRACE(c.name);
      HostProcess runner;
      auto command = shell(c.script).stall_timeout(std::chrono::seconds(2));
      auto result = runner.run(command);
      EXPECT_EQ(result ? std::string("ok") : std::string(result.error().code()), c.outcome);
      // The script that writes to standard error must survive here too, although it is standard
      // output that is streamed: the stall clock watches both streams in either way of running.
      auto streamed = runner.run_streaming_stdout(command, nullptr, [](auto) { return true; });
      EXPECT_EQ(streamed ? std::string("ok") : std::string(streamed.error().code()), c.outcome);
      EXPECT_FALSE(runner.has_owned_unconfirmed_processes());
    });
  }
  for (auto& run : runs) run.join();
}

TEST(HostProcessRun, AChildInItsGroupIsRunningUntilTheGrandchildEnds) {
  HostProcess runner;
  // The shell prints "early" and exits while its background part sleeps for a second. Finding
  // "late" in the output shows that run waited for the group and not just for the shell.
  auto output = runner.run(shell("(sleep 1; printf late >&2) & printf early"));
  ASSERT_TRUE(output.has_value()) << output.error().code();
  EXPECT_EQ(text_of(output->stdout), "early");
  EXPECT_EQ(text_of(output->stderr), "late");
}

TEST(HostProcessRun, RefusalsBeforeStartRunNothing) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto marker = home.path() / "started";
  std::string script = "touch '" + marker.string() + "'";
  HostProcess runner;

  // Had this one started, it would have created the marker; the check at the end of the test
  // covers it and the cancelled run together.
  auto relative = runner.run(HostProcessCommand("bin/sh").args({"-c", script}));
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().code(), "process_program_not_absolute");

  // The flag is already set when run is called, so the cancellation must be seen before a child is
  // started.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = runner.run(shell(script), flag);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code(), "process_cancelled");

  // The path is absolute, so it passes the first check and fails only when the program is to be
  // started.
  auto missing = runner.run(HostProcessCommand(home.path() / "no-such-program"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "process_start_failed");

  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(HostProcessRun, CancellingDuringARunKillsTheChild) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto pid_file = home.path() / "pid";
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Waiting for the process id file makes sure the flag is raised while the child is running,
  // unlike the flag that is set before the start in the previous test.
  std::thread canceller([&] {
    while (!std::filesystem::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flag->store(true, std::memory_order_release);
  });
  HostProcess runner;
  // exec turns the shell into the sleep, so there is one process and no parent shell waiting on
  // it.
  auto result = runner.run(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), flag);
  // Joined before the assertions: leaving the test with a thread still joinable would terminate
  // the whole program.
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "process_cancelled");
}

TEST(HostProcessRun, WorkingDirectoryAndProcessGroup) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  HostProcess runner;
  auto pwd = runner.run(HostProcessCommand("/bin/pwd").current_dir(home.path()));
  ASSERT_TRUE(pwd.has_value());
  // The expected path is made canonical because pwd prints the directory with symbolic links
  // resolved, and the temporary folder may be reached through one.
  EXPECT_EQ(text_of(pwd->stdout), std::filesystem::canonical(home.path()).string() + "\n");

  // Own group: the child leads a group of its own; without it, it stays in ours.
  const std::string group_of_shell = "cut -d' ' -f5 /proc/$$/stat";
  // The fifth field of /proc/<pid>/stat is the process group. Cutting at spaces finds it as long
  // as the program name in the second field contains none.
  auto own = runner.run(shell(group_of_shell));
  auto shared = runner.run(shell(group_of_shell).own_process_group(false));
  ASSERT_TRUE(own.has_value() && shared.has_value());
  EXPECT_NE(std::stoi(text_of(own->stdout)), ::getpgrp());
  EXPECT_EQ(std::stoi(text_of(shared->stdout)), ::getpgrp());
}

TEST(HostProcessRun, TheChildInheritsNoDescriptorsAndNoSignalDispositions) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  int leaked = ::open(home.path().c_str(), O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  struct sigaction ignore {}, previous {};
  // Ignored signals and the blocked mask both survive exec, so a child would start with SIGPIPE
  // ignored and SIGUSR1 blocked unless the runner resets them.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

  HostProcess runner;
  auto descriptors = runner.run(shell("ls /proc/$$/fd"));
  auto signals = runner.run(HostProcessCommand("/bin/grep").args({"-E", "^Sig(Blk|Ign):", "/proc/self/status"}));

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(leaked);
  // The signal handling, the mask and the descriptor are restored before the first assertion on
  // the results, so a failure here does not carry over into later tests.
  ASSERT_TRUE(descriptors.has_value() && signals.has_value());
  // These are the three standard streams; the directory opened above would show up as a further
  // line.
  EXPECT_EQ(text_of(descriptors->stdout), "0\n1\n2\n");
  // "SigBlk:\t<hex mask>\nSigIgn:\t<hex mask>\n"; bit n-1 stands for signal n.
  std::istringstream lines(text_of(signals->stdout));
  std::string blocked_line, ignored_line;
  std::getline(lines, blocked_line);
  std::getline(lines, ignored_line);
  ASSERT_TRUE(blocked_line.starts_with("SigBlk:\t") && ignored_line.starts_with("SigIgn:\t"));
  // The mask starts after the 8 characters of "SigBlk:\t" or "SigIgn:\t". Where SIGPIPE is 13, its
  // bit is 12, so a line ending in 1000 hex would mean that it is ignored.
  auto has = [](const std::string& line, int signal) {
    return ((std::stoull(line.substr(8), nullptr, 16) >> (signal - 1)) & 1u) != 0;
  };
  EXPECT_FALSE(has(blocked_line, SIGUSR1)) << blocked_line;
  EXPECT_FALSE(has(ignored_line, SIGPIPE)) << ignored_line;
}

// The start callback runs while the child does, once it runs its program: a file lock held
// when the child was started and dropped then is free again at once (the child's copy of the
// descriptor is gone), and the child that waits for the callback's file ends.
TEST(HostProcessRun, TheStartCallbackRunsOnceTheChildRunsItsProgram) {
  HostProcess runner;
  using Run = std::function<std::expected<HostProcessOutput, ProcessError>(const HostProcessCommand&)>;
  // Captured and streamed runs go through the same body, so the callback must come at the same
  // point in both.
  const std::vector<std::pair<std::string, Run>> runs{
      {"captured", [&](const HostProcessCommand& command) { return runner.run(command); }},
      {"streamed",
       [&](const HostProcessCommand& command) {
         return runner.run_streaming_stderr(command, nullptr, [](std::span<const std::uint8_t>) { return true; });
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    base::TemporaryDirectory home = base::testing::temporary_directory();
    const std::filesystem::path lock = home.path() / "lock";
    const std::filesystem::path go = home.path() / "go";
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file, which a forked child shares through its copy of the
    // descriptor. It is released only when the copies are closed too, and close-on-exec closes the
    // child's when its program starts.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    int calls = 0;
    bool taken_again = false;
    HostProcessCommand command = shell("while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done");
    // The child waits for a file that the callback creates, so without the callback the run would
    // end with a timeout after 20 seconds instead of hanging.
    command.timeout(std::chrono::seconds(20)).on_started([&] {
      ++calls;
      ::close(held);
      // A fresh open gives a separate open file whose lock competes with the old one. LOCK_NB
      // makes the attempt fail at once if the child still held its copy.
      const int again = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
      taken_again = again >= 0 && ::flock(again, LOCK_EX | LOCK_NB) == 0;
      if (again >= 0) ::close(again);
      // Written last, so the child is still looping while the lock is tried.
      std::ofstream(go) << "go\n";
    });
    auto output = run(command);
    ASSERT_TRUE(output.has_value()) << output.error().code();
    EXPECT_TRUE(output->success());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(taken_again);
  }
}

TEST(HostProcessRun, ParallelRunsOnOneRunner) {
  HostProcess runner;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread prints its own number, so output delivered to the wrong run would lower the
      // count.
      auto output = runner.run(shell("printf " + std::to_string(i)));
      if (output && text_of(output->stdout) == std::to_string(i)) ++good;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 8);
}

TEST(HostProcessRun, CapturesLeaveNoFilesBehind) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  const char* previous = std::getenv("TMPDIR");
  // The value is copied because changing the environment may invalidate the pointer that getenv
  // returned.
  std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  HostProcess runner;
  // Given input as well as captured output, so a temporary file used for either would be found in
  // the folder.
  auto run = runner.run(shell("printf x").stdin_bytes("input"));
  auto streamed = runner.run_streaming_stdout(shell("printf y"), nullptr, [](auto) { return true; });
  // A variable that was not set before is removed again rather than left empty, and this happens
  // before the assertions can end the test.
  if (previous) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  ASSERT_TRUE(run.has_value() && streamed.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace orvane::host_services
