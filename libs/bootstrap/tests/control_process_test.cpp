// The source-operation control between two real processes.
#include <chrono>

#include <gtest/gtest.h>

#include "control_fixture.hpp"

namespace orvane::bootstrap {
namespace {

using testing::ChildProcess;
using testing::read_file;
using testing::wait_for_file;

// hold() and hold_arguments() must build the same path, <home>/<key>.ready, since one waits for
// the file the other tells the child to write. The child is spawned by the ChildProcess
// constructor; hold() only waits for it.
class ControlProcessTest : public testing::ControlTest {
protected:
  // Starts a child that holds a running operation on `key`; returns its operation id.
  std::string hold(ChildProcess& child, std::string_view key) {
    const auto ready = home.path() / (std::string(key) + ".ready");
    EXPECT_TRUE(child.started());
    EXPECT_TRUE(wait_for_file(ready)) << "the child did not begin its operation";
    // The file's whole content is the operation id. After a timeout this is an empty string,
    // because the checks above do not stop the test.
    return read_file(ready);
  }
  std::vector<std::string> hold_arguments(std::string_view key, bool committed = false) const {
    std::vector<std::string> arguments{"hold", data.string(), std::string(key),
                                       (home.path() / (std::string(key) + ".ready")).string()};
    if (committed) arguments.emplace_back("committed");
    return arguments;
  }
};

TEST_F(ControlProcessTest, ASecondBeginOnTheKeyOfAnotherProcessIsBusyNamingItsOperation) {
  ChildProcess child(hold_arguments("local-directory"));
  const std::string id = hold(child, "local-directory");

  // The refusal is the same with and without the provider lock: the running operation on the key
  // is enough to be busy, and its id is named in both cases.
  for (bool provider_lock : {false, true}) {
    auto refused = control().monitor(token, "local-directory", "t", std::nullopt, provider_lock);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "source_busy:" + id);
  }
}

TEST_F(ControlProcessTest, ACancelFromThisProcessReachesTheOperationRunningInTheOther) {
  ChildProcess child(hold_arguments("local-directory"));
  const std::string id = hold(child, "local-directory");

  // Measured from before the request, so the figure includes the request's own listing.
  const auto asked = std::chrono::system_clock::now();
  // No id is given, which works because exactly one operation is active; the returned id confirms
  // that it was the child's.
  auto requested = control().request_cancel(std::nullopt);
  ASSERT_TRUE(requested.has_value()) << requested.error().message();
  EXPECT_EQ(requested->operation_id, id);
  EXPECT_TRUE(requested->cancel_requested);

  const auto seen_file = home.path() / "local-directory.ready.seen";
  ASSERT_TRUE(wait_for_file(seen_file));
  // The child writes the .seen file before it finishes its operation. Waiting for its exit ensures
  // that the final state is recorded before status() reads it, and exit code 0 means finish()
  // succeeded.
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Both times come from system_clock, since the child sends its value as nanoseconds since that
  // clock's epoch. The latency is only recorded as a test property; no limit is checked.
  const std::chrono::nanoseconds seen(std::stoll(read_file(seen_file)));
  const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(seen - asked.time_since_epoch());
  RecordProperty("cancel_latency_us", std::to_string(latency.count()));

  auto ended = control().status(id);
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ((*ended)->state, sources::SourceOperationState::Cancelled);
}

TEST_F(ControlProcessTest, CancellingAnotherProcessPastItsCommitPointIsRefused) {
  ChildProcess child(hold_arguments("local-directory", /*committed=*/true));
  // The child passes its commit point before it writes the ready file, so once hold() returns the
  // operation is certainly committing.
  const std::string id = hold(child, "local-directory");
  auto refused = control().request_cancel(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "source operation is committing; cancellation is unavailable");
}

TEST_F(ControlProcessTest, ACancelWithoutIdWhileTwoProcessesRunIsRefused) {
  ChildProcess first(hold_arguments("local-directory"));
  ChildProcess second(hold_arguments("project-history"));
  // The ids are not needed; these calls only make sure that both operations are under way before
  // the cancel, which otherwise might find just one.
  hold(first, "local-directory");
  hold(second, "project-history");
  auto refused = control().request_cancel(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "multiple source operations are active");
}

TEST_F(ControlProcessTest, ARunnerKilledMidOperationIsListedAsInterrupted) {
  ChildProcess child(hold_arguments("local-directory"));
  const std::string id = hold(child, "local-directory");
  child.kill();
  // SIGKILL takes effect asynchronously. Reaping the child first ensures that it is gone, and its
  // locks with it, before the listing is checked.
  child.wait();

  // The file keeps what the runner wrote; only the listing tells that it died.
  EXPECT_EQ(read_file(state_file("local-directory")),
            R"({"id":")" + id +
                R"(","state":"running","targets":["child target"],"cancellable":true,"cancelRequested":false,"failures":[]})");
  auto listed = control().statuses();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // The id, target and flags are those in the file, but "running" is reported as "failed" with
  // "refresh_interrupted" as the failure.
  EXPECT_EQ(listed->front().status, (RefreshStatus{id, "failed", {"child target"}, true, false, {"refresh_interrupted"}}));
  // Asked for by id, the dead operation is recognised but no longer active. Without an id only
  // active operations count, so none is found.
  EXPECT_EQ(control().request_cancel(id).error().message(), "source operation is no longer active");
  EXPECT_EQ(control().request_cancel(std::nullopt).error().message(), "source operation was not found");

  // Its locks went with it.
  EXPECT_TRUE(begin("local-directory", std::nullopt, /*provider_lock=*/true));
}

TEST_F(ControlProcessTest, AProviderHeldByAnotherProcessOutsideAnOperationIsBusyWithAnUnknownHolder) {
  const auto ready = home.path() / "acquired";
  // This child takes the provider's lock without beginning an operation, so there is no operation
  // id to name as the holder. Its ready file says "held", which is why hold() is not used here.
  ChildProcess child({"acquire", data.string(), "local-directory", ready.string()});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(wait_for_file(ready));
  auto refused = control().monitor(token, "local-directory", "t", std::nullopt, /*take_provider_lock=*/true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "source_busy:unknown");
}

}  // namespace
}  // namespace orvane::bootstrap
