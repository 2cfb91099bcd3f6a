/*
 * Runs small shell scripts through the three streaming forms of the process runner and checks what
 * reaches the observer, what is kept in the result and how a run ends early. Output goes to the
 * observer in chunks while the child lives, and the observer's return value decides whether the
 * run continues. Sleeps in the scripts keep writes apart or keep the child alive, so a result can
 * be tied to streaming and not to the child's exit. Chunk borders depend on timing, so most checks
 * join the chunks or drop the empty ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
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

// Copies each chunk into a string of its own. The observer holds a pointer to the recorder, so the
// recorder must outlive the run.
struct Recorder {
  std::vector<std::string> chunks;
  StdoutObserver observer() {
    return [this](std::span<const std::uint8_t> chunk) {
      chunks.emplace_back(chunk.begin(), chunk.end());
      return true;
    };
  }
  // Empty chunks arrive while the child is silent and their number varies with timing; dropping
  // them leaves something that can be compared exactly.
  std::vector<std::string> non_empty() const {
    std::vector<std::string> result;
    for (const auto& chunk : chunks)
      if (!chunk.empty()) result.push_back(chunk);
    return result;
  }
};

TEST(StreamingRun, RecordsWrittenApartArriveInSeparateChunks) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  const std::string seen = (home.path() / "seen").string();
  HostProcess runner;
  Recorder recorder;
  auto observer = [&](std::span<const std::uint8_t> chunk) {
    // Creating this file is the signal the child's loop waits for. The stream is a temporary, so
    // the file exists by the end of the statement, and creating it again for the second record
    // does no harm.
    if (!chunk.empty()) std::ofstream(seen) << "";
    return recorder.observer()(chunk);
  };
  // The child writes its second record 100 ms after the observer has seen the first, just before
  // its exit; the final read step delivers it. A runner that handed output over only at the exit
  // would leave the child waiting until the time-out.
  auto output = runner.run_streaming_stdout(shell("printf 'one\\0'; while [ ! -e '" + seen +
                                                  "' ]; do sleep 0.01; done; sleep 0.1; printf 'two\\0'")
                                                .timeout(std::chrono::seconds(60)),
                                            nullptr, observer);
  ASSERT_TRUE(output.has_value()) << output.error().code();
  // The lengths are given because a string built from the literal alone would stop at the zero
  // byte. Each record is three letters and its terminator, 4 bytes, which makes 8 in the joined
  // output below.
  EXPECT_EQ(recorder.non_empty(), (std::vector<std::string>{std::string("one\0", 4), std::string("two\0", 4)}));
  EXPECT_EQ(text_of(output->stdout), std::string("one\0two\0", 8));
}

TEST(StreamingRun, SilentChildStillCallsTheObserverWithEmptyChunks) {
  HostProcess runner;
  Recorder recorder;
  // The child writes to standard error only, so whatever calls the observer gets are for silence.
  // This gives an observer the chance to stop a run that prints nothing.
  auto output = runner.run_streaming_stdout(shell("sleep 0.3; printf err >&2"), nullptr, recorder.observer());
  ASSERT_TRUE(output.has_value());
  EXPECT_GE(recorder.chunks.size(), 2u);
  EXPECT_TRUE(recorder.non_empty().empty());
  EXPECT_EQ(text_of(output->stderr), "err");
}

TEST(StreamingRun, RunningTotalPastTheCapFailsAndTheObserverNeverSeesIt) {
  HostProcess runner;
  Recorder exact;
  // The cap is inclusive: 5 bytes and then 3 make exactly 8, which passes.
  auto output = runner.run_streaming_stdout(shell("printf 12345; sleep 0.3; printf 678").output_limit(8), nullptr,
                                            exact.observer());
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(text_of(output->stdout), "12345678");

  Recorder capped;
  // With a cap of 7 the first 5 bytes fit and the next 3 bring the total to 8. The long sleep at
  // the end keeps the child alive, so the failure has to come from the running total and not from
  // a check after exit.
  auto over = runner.run_streaming_stdout(shell("printf 12345; sleep 0.5; printf 678; sleep 30")
                                              .output_limit(7),
                                          nullptr, capped.observer());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "process_output_too_large");
  std::string seen;
  for (const auto& chunk : capped.chunks) seen += chunk;
  // If the reader is slow, both writes can arrive as one piece of 8 bytes, which is withheld
  // whole; seeing nothing is then right too.
  EXPECT_TRUE(seen == "12345" || seen.empty()) << seen;  // never the chunk that passed the cap
}

// Standard error streams the same way, capped on its running total, while standard output is
// kept whole and capped by the poll.
TEST(StreamingRun, StandardErrorStreamsWhileStandardOutputIsKept) {
  HostProcess runner;
  Recorder recorder;
  auto output = runner.run_streaming_stderr(shell("printf one >&2; printf out; sleep 0.3; printf two >&2"), nullptr,
                                            recorder.observer());
  ASSERT_TRUE(output.has_value()) << output.error().code();
  std::string seen;
  for (const auto& chunk : recorder.chunks) seen += chunk;
  EXPECT_EQ(seen, "onetwo");
  EXPECT_EQ(text_of(output->stderr), "onetwo");
  EXPECT_EQ(text_of(output->stdout), "out");

  // The first script passes the cap on the streamed side, the second on the kept side, each with 8
  // bytes against 7. Both must give the same code while the child still sleeps.
  for (const std::string loud : {"printf 12345678 >&2; sleep 30", "printf 12345678; sleep 30"}) {
    SCOPED_TRACE(loud);
    auto over = runner.run_streaming_stderr(shell(loud).output_limit(7), nullptr, recorder.observer());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code(), "process_output_too_large");
  }
}

TEST(StreamingRun, ObserverFailureEndsTheRunWithTheChildKilled) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  auto pid_file = home.path() / "pid";
  HostProcess runner;
  // The pid is written before "go", so the file is complete when the observer refuses that first
  // output. Since exec keeps the pid, the number still names the child once it has become sleep.
  // The observer accepts empty chunks and returns false at the first bytes.
  auto result = runner.run_streaming_stdout(shell("echo $$ > '" + pid_file.string() + "'; printf go; exec sleep 60"),
                                            nullptr, [](std::span<const std::uint8_t> chunk) { return chunk.empty(); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "process_observer_failed");
  EXPECT_EQ(process_group_alive(std::stoi(read_text(pid_file))), false);
}

TEST(StreamingRun, SharesTheRunnersRefusalsAndTimeOut) {
  HostProcess runner;
  // This observer goes on whatever it gets, so the failures below come from the runner itself.
  auto never = [](std::span<const std::uint8_t>) { return true; };
  auto relative = runner.run_streaming_stdout(HostProcessCommand("true"), nullptr, never);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().code(), "process_program_not_absolute");

  // The shell exits at once, but the background sleep has inherited its standard output and holds
  // the pipe open. The run is not over until that closes, so the one-second limit ends it despite
  // the exit status of 0.
  auto timed = runner.run_streaming_stdout(shell("sleep 30 & exit 0").timeout(std::chrono::seconds(1)), nullptr,
                                           never);
  ASSERT_FALSE(timed.has_value());
  EXPECT_EQ(timed.error().code(), "process_timed_out");
}

TEST(StreamingRun, PassedOutputArrivesInBoundedPiecesAndIsNotKept) {
  HostProcess runner;
  std::string seen;
  std::size_t largest = 0;
  // Large enough to need many reads: at 65536 bytes a piece, 3,000,000 bytes take at least 46.
  auto output = runner.run_passing_stdout(shell("yes 0123456789 | head -c 3000000"), nullptr,
                                          [&](std::span<const std::uint8_t> chunk) {
                                            largest = std::max(largest, chunk.size());
                                            seen.append(chunk.begin(), chunk.end());
                                            return true;
                                          });
  ASSERT_TRUE(output.has_value()) << output.error().code();
  EXPECT_TRUE(output->stdout.empty());
  EXPECT_LE(largest, 65536u);
  std::string expected;
  while (expected.size() < 3'000'000) expected += "0123456789\n";
  expected.resize(3'000'000);
  // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two texts of 3 MB.
  EXPECT_TRUE(seen == expected) << seen.size() << " bytes seen";

  std::size_t passed = 0;
  // The cap counts what has passed through even though nothing is kept: 3000 bytes against 2000
  // fail, and the observer has been given no more than the cap by then.
  auto over = runner.run_passing_stdout(shell("yes | head -c 3000; sleep 30").output_limit(2000), nullptr,
                                        [&](std::span<const std::uint8_t> chunk) {
                                          passed += chunk.size();
                                          return true;
                                        });
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "process_output_too_large");
  EXPECT_LE(passed, 2000u);
}

}  // namespace
}  // namespace orvane::host_services
