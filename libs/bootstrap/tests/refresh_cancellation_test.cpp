/*
 * Exercises the control that lets one operation at a time run per key and records its progress in
 * a JSON status file. A begin takes the key and writes a running status; the monitor it returns
 * watches for cancel requests, stops accepting them once before_commit has passed, and writes the
 * end in finish. Dropping the monitor frees the key, and a run that never finished is then
 * recorded as failed. Many tests compare or replace the file's text directly, because the file is
 * what other readers of the status go by.
 */
#include "refresh_cancellation.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "control_fixture.hpp"
#include "orvane/base/uuid.hpp"

namespace orvane::bootstrap {
namespace {

using sources::SourceOperationState;
using testing::eventually;
using testing::read_file;
using testing::write_file;

class RefreshCancellationTest : public testing::ControlTest {};

TEST_F(RefreshCancellationTest, BeginRecordsARunningStatusAndFinishRecordsTheEnd) {
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(read_file(state_file("local-directory")),
            R"({"id":"op-1","state":"running","targets":["target of local-directory"],"cancellable":true,"cancelRequested":false,"failures":[]})");
  auto status = control().status("op-1");
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->state, SourceOperationState::Running);
  EXPECT_TRUE((*status)->cancellable);

  ASSERT_TRUE(monitor->finish(SourceOperationState::Partial, std::vector<std::string>{"one source failed"}));
  monitor.reset();
  EXPECT_EQ(read_file(state_file("local-directory")),
            R"({"id":"op-1","state":"partial","targets":["target of local-directory"],"cancellable":false,"cancelRequested":false,"failures":["one source failed"]})");
  // No temporary file is left beside the state file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data)) ++entries;
  EXPECT_EQ(entries, 2u);  // the state file and the active file
}

// A status is rewritten in its own file, a shorter one leaving nothing of the longer behind; a
// file renamed over the path (as earlier releases replaced the status) is the one written next.
TEST_F(RefreshCancellationTest, AStatusIsRewrittenInTheFileThePathNames) {
  const auto path = state_file("local-directory");
  // The inode tells a file written in place from one replaced by a rename: an in-place write keeps
  // the number, while a file moved over the path brings its own.
  const auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
  };
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  const auto first = inode();
  auto gate = monitor->before_commit();
  ASSERT_TRUE(gate.has_value() && *gate);
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(read_file(path),
            R"({"id":"op-1","state":"running","targets":["target of local-directory"],"cancellable":false,"cancelRequested":false,"failures":[]})");

  const auto renamed = data / "renamed";
  // The text put here is longer than the completed status that follows, so leftover bytes would
  // show at the end of the file if the write did not cut it.
  write_file(renamed, write_refresh_status({"op-1", "running", {"target of local-directory"}, false, false,
                                            {"a longer status than the one written next"}}));
  std::filesystem::rename(renamed, path);
  const auto replaced = inode();
  // The monitor must find the file by its path again here; writing through a handle kept from
  // before the rename would go to the old inode and leave the path's file unchanged.
  ASSERT_TRUE(monitor->finish(SourceOperationState::Completed, std::vector<std::string>{}));
  monitor.reset();
  EXPECT_EQ(inode(), replaced);
  EXPECT_EQ(read_file(path),
            R"({"id":"op-1","state":"completed","targets":["target of local-directory"],"cancellable":false,"cancelRequested":false,"failures":[]})");
}

TEST_F(RefreshCancellationTest, BeginThroughThePortMakesAVersionSevenIdAndReportsBusyKeys) {
  RefreshCancellation port = control();
  sources::SourceOperationControlRequest request{"", source_contracts::SourceProviderId::unchecked("local-directory"),
                                                 "Local", false};
  auto first = port.begin(request, token);
  ASSERT_TRUE(first.has_value());
  const std::string id = (*first)->operation_id();
  EXPECT_TRUE(base::is_uuid(id));
  // Position 14 is the version digit: eight hex digits, a dash, four more digits and a dash fill
  // positions 0 to 13.
  EXPECT_EQ(id[14], '7');

  request.operation_id = "op-2";
  // A fresh token and a different id make no difference: the provider is the key, and the refusal
  // gives the holder's id after the colon.
  auto second = port.begin(request, source_contracts::SourceCancellationToken());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "source_busy");
  EXPECT_EQ(second.error().message(), "source_busy:" + id);
  EXPECT_TRUE(second.error().retryable);
  // The refused begin left the running status alone.
  EXPECT_EQ(read_refresh_status(read_file(state_file("local-directory")))->id, id);
}

TEST_F(RefreshCancellationTest, BeginKeepsATokenThatShutdownAlreadyCancelled) {
  // Begin must not reset or replace the caller's cancelled token, or work started during shutdown
  // would run on.
  token.cancel();
  auto monitor = begin("local-directory");
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->cancellation().is_cancelled());
}

TEST_F(RefreshCancellationTest, ACancelRequestReachesTheTokenAndStopsTheCommit) {
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->cancel_requested(), false);

  // With a single running operation no id is needed. The answer already has cancel_requested set
  // and cancellable off, without waiting for the running side to notice.
  auto requested = control().request_cancel(std::nullopt);
  ASSERT_TRUE(requested.has_value()) << requested.error().message();
  EXPECT_TRUE(requested->cancel_requested);
  EXPECT_FALSE(requested->cancellable);
  // The monitor picks the request up on its own after a moment, hence the wait.
  EXPECT_TRUE(eventually([&] { return token.is_cancelled(); }));
  EXPECT_EQ(monitor->cancel_requested(), true);
  // A cancelled gate is a plain false, not an error: the caller is to stop without committing.
  EXPECT_EQ(monitor->before_commit(), false);

  // Asking again returns the status unchanged.
  EXPECT_EQ(control().request_cancel("op-1"), requested);
}

TEST_F(RefreshCancellationTest, CancellingIsRefusedAfterTheCommitPointAndAfterTheEnd) {
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  // From here the operation can no longer be cancelled. A request is refused instead of accepted,
  // so nobody is told that work will stop while its result is being stored.
  ASSERT_EQ(monitor->before_commit(), true);
  auto committing = control().request_cancel("op-1");
  ASSERT_FALSE(committing.has_value());
  EXPECT_EQ(committing.error().code(), "state_failed");
  EXPECT_EQ(committing.error().message(), "source operation is committing; cancellation is unavailable");
  ASSERT_TRUE(monitor->after_commit());

  ASSERT_TRUE(monitor->finish(SourceOperationState::Completed, std::vector<std::string>{}));
  monitor.reset();
  // The status of op-1 is still on disk, so naming it gives "no longer active"; without an id only
  // running operations count, and none is left.
  EXPECT_EQ(control().request_cancel("op-1").error().message(), "source operation is no longer active");
  EXPECT_EQ(control().request_cancel(std::nullopt).error().message(), "source operation was not found");
  EXPECT_EQ(control().request_cancel("op-9").error().message(), "source operation was not found");
}

TEST_F(RefreshCancellationTest, ACancelWithoutIdNeedsExactlyOneRunningOperation) {
  auto first = begin("local-directory", "op-1");
  auto second = begin("project-history", "op-2");
  ASSERT_TRUE(first && second);
  // Different keys run side by side, so a request without an id has two candidates and is refused;
  // naming op-2 settles it.
  auto refused = control().request_cancel(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "multiple source operations are active");
  EXPECT_TRUE(control().request_cancel("op-2").has_value());
}

TEST_F(RefreshCancellationTest, AMonitorDroppedWithoutFinishingRecordsAnInterruptedRun) {
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  // Dropping the monitor without finish stores a failed end with refresh_interrupted as the
  // reason, so readers do not take the run for one still going.
  monitor.reset();
  EXPECT_EQ(read_file(state_file("local-directory")),
            R"({"id":"op-1","state":"failed","targets":["target of local-directory"],"cancellable":false,"cancelRequested":false,"failures":["refresh_interrupted"]})");
  // The key is free again, and a new operation overwrites the status.
  auto next = begin("local-directory", "op-2");
  ASSERT_TRUE(next);
  EXPECT_EQ(read_refresh_status(read_file(state_file("local-directory")))->id, "op-2");
}

TEST_F(RefreshCancellationTest, TheCommitGateRefusesAStateItDoesNotOwn) {
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  write_file(state_file("local-directory"), "");
  EXPECT_EQ(monitor->before_commit(), std::unexpected(std::string("source operation state is unavailable")));
  // A status with another id belongs to another run. The gate then answers with an error, which
  // callers can tell from the plain false of a cancel.
  write_file(state_file("local-directory"), write_refresh_status({"op-other", "running", {}, true, false, {}}));
  EXPECT_EQ(monitor->before_commit(), std::unexpected(std::string("source operation state changed")));
  EXPECT_TRUE(monitor->after_commit());
  // Another operation's status is not this one's to end.
  ASSERT_TRUE(monitor->finish(SourceOperationState::Completed, std::vector<std::string>{}));
  // finish reports success but leaves op-other running, so a late finisher cannot end another run
  // on the same key.
  EXPECT_EQ(read_refresh_status(read_file(state_file("local-directory")))->state, "running");
}

// Each refusal has a code of its own beside its text; a state file that cannot be read keeps
// the file's code.
TEST_F(RefreshCancellationTest, TheCommitGatesRefusalsKeepTheirCodes) {
  auto monitor = begin("local-directory", "op-1");
  ASSERT_TRUE(monitor);
  struct Case {
    std::string content;
    std::string code;
  };
  const Case cases[] = {
      {"", "operation_state_unavailable"},
      {write_refresh_status({"op-other", "running", {}, true, false, {}}), "operation_state_changed"},
      {"{not a status", "io_error"},
  };
  // One monitor goes through the cases in turn, so a refusal must leave it usable for the next.
  for (const auto& [content, code] : cases) {
    write_file(state_file("local-directory"), content);
    auto gate = monitor->before_commit();
    ASSERT_FALSE(gate) << code;
    EXPECT_EQ(gate.error().code(), code);
    EXPECT_FALSE(gate.error().message().empty()) << code;
  }
}

TEST_F(RefreshCancellationTest, AListingReportsDeadAndUnreadableOperationsAsInterruptedAndGoesOn) {
  EXPECT_EQ(control().statuses(), std::vector<KeyedRefreshStatus>{});  // no data directory yet
  auto live = begin("live", "op-3");
  ASSERT_TRUE(live);
  // A run whose process died: "running" without its active lock.
  const RefreshStatus dead{"op-2", "running", {"t"}, true, false, {}};
  write_file(state_file("dead"), write_refresh_status(dead));
  write_file(state_file("damaged"), "{\"id\":");
  write_file(state_file("empty"), "");
  write_file(data / "refresh.state", "not a state file name");
  write_file(data / "refresh..state", write_refresh_status({"op-1", "completed", {}, false, false, {}}));

  auto listed = control().statuses();
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::map<std::string, RefreshStatus> by_key;
  for (const auto& entry : *listed) by_key[entry.key] = entry.status;
  // Four of the six files are listed: live, dead, damaged and the one with the empty key. The file
  // for the key "empty" is passed over, and refresh.state has no room for a key, whereas
  // refresh..state has an empty one between its dots.
  EXPECT_EQ(by_key.size(), 4u);
  EXPECT_EQ(by_key["live"].state, "running");
  // Only state and failures differ from the file; cancellable stays true as written, unlike after
  // a dropped monitor, which stores false.
  EXPECT_EQ(by_key["dead"], (RefreshStatus{"op-2", "failed", {"t"}, true, false, {"refresh_interrupted"}}));
  EXPECT_EQ(by_key["damaged"], (RefreshStatus{"", "failed", {}, false, false, {"refresh_interrupted"}}));
  EXPECT_EQ(by_key[""].id, "op-1");
  // The files are only read.
  EXPECT_EQ(read_file(state_file("dead")), write_refresh_status(dead));

  // Without an id the newest operation (greatest id) answers.
  auto newest = control().status(std::nullopt);
  ASSERT_TRUE(newest.has_value() && newest->has_value());
  EXPECT_EQ((*newest)->operation_id, "op-3");
  auto interrupted = control().status("op-2");
  ASSERT_TRUE(interrupted.has_value() && interrupted->has_value());
  EXPECT_EQ((*interrupted)->state, SourceOperationState::Failed);
  EXPECT_EQ((*interrupted)->failures, std::vector<std::string>{"refresh_interrupted"});
  // An unknown id is a successful answer with no status in it, not an error.
  EXPECT_EQ(control().status("op-9"), std::nullopt);
}

// A control refusal answers with a code of its own and still names the failure it came from.
TEST_F(RefreshCancellationTest, AControlRefusalNamesTheFailureItCameFrom) {
  write_file(home.path() / "data", "a file where the data directory should be");
  auto found = control().status(std::nullopt);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().code(), "state_failed");
  EXPECT_FALSE(found.error().cause().empty());
  EXPECT_NE(found.error().cause(), "state_failed");
}

TEST_F(RefreshCancellationTest, TheProviderLockExcludesOperationsAndNamesNoHolderItCannotSee) {
  // acquire is given no operation id, so the refused monitor finds none to name and says unknown.
  auto held = control().acquire(source_contracts::SourceProviderId::unchecked("local-directory"));
  ASSERT_TRUE(held.has_value());
  auto refused = control().monitor(token, "local-directory", "t", std::nullopt, /*take_provider_lock=*/true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "source_busy:unknown");
  // Without the provider lock the key itself is free.
  EXPECT_TRUE(begin("local-directory"));
}

TEST_F(RefreshCancellationTest, AKeyThatWouldLeaveTheDataDirectoryIsRefused) {
  // The key becomes part of a file name, so one with a path in it is turned down and no state file
  // appears outside the directory.
  auto refused = control().monitor(token, "../escape", "t", std::nullopt, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid source operation key: ../escape");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "escape.state"));
}

TEST_F(RefreshCancellationTest, ASourceCheckFinishesWithTheMessagesOfItsErrors) {
  auto monitor = begin("local-directory", "check-1");
  ASSERT_TRUE(monitor);
  std::vector<source_contracts::SourceProviderError> failures{
      source_contracts::SourceProviderError("source_removed", "the source folder is gone", false)};
  // Errors of the source check are reduced to their messages; the code source_removed does not
  // reach the file.
  EXPECT_TRUE(monitor->finish(SourceOperationState::Failed, failures));
  monitor.reset();
  EXPECT_EQ(read_refresh_status(read_file(state_file("local-directory")))->failures,
            std::vector<std::string>{"the source folder is gone"});
}

TEST_F(RefreshCancellationTest, TheSkillSourceCheckDrivesTheMonitorThroughItsControl) {
  auto monitor = begin("local-directory", "check-2");
  ASSERT_TRUE(monitor);
  // The calls go through the interface that the source check knows, so its own forms of
  // before_commit and finish are the ones that run.
  skills::source_check::SkillSourceCheckControl& control = *monitor;
  auto may_commit = control.before_commit();
  ASSERT_TRUE(may_commit.has_value()) << may_commit.error();
  EXPECT_TRUE(*may_commit);
  EXPECT_TRUE(control.finish(SourceOperationState::Completed, {}));
  monitor.reset();
  EXPECT_EQ(read_refresh_status(read_file(state_file("local-directory")))->state, "completed");
}

}  // namespace
}  // namespace orvane::bootstrap
