/*
 * Checks a store that keeps one sync activity record per owner in the sync-activity folder, as a
 * JSON file with a lock file beside it. A write is a compare-and-swap: the caller passes the
 * record it believes is stored, or nothing, together with the new one. A wrong belief gives Stale,
 * a record, owner or file that does not validate gives Invalid, and a lock held elsewhere gives
 * SyncBusy. Refused swaps leave the stored bytes as they were, which the tests confirm by reading
 * again. Reads go on while another process holds the lock.
 */
#include "orvane/host-services/snapshot_activity_store.hpp"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/protected_file.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncActivity;
using sync_contracts::SnapshotSyncOwner;
using sync_contracts::SnapshotSyncProblem;
using BaselineKind = SnapshotBaselineError::Kind;

// The device id is one character repeated 32 times, so owner('d') and owner('e') differ in the
// device alone.
SnapshotSyncOwner owner(char device = 'd') {
  return {std::string(64, 'a'), std::string(32, device), "https://accounts.example.test"};
}

// Builds a record with no success and no report yet, just a retryable problem and the count of
// failures in a row.
SnapshotSyncActivity failed_attempt(const SnapshotSyncOwner& who, std::uint64_t at, std::uint32_t failures = 1) {
  return {who, at, std::nullopt, std::nullopt, SnapshotSyncProblem{"account_service_unavailable", true}, failures};
}

// SHA-256 by the system's own tool, not ours.
std::string system_sha256(const std::string& text) {
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-sha-");
  const fs::path input = scratch.path() / "input";
  std::ofstream(input, std::ios::binary) << text;
  std::string command = "sha256sum " + input.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  // Room for 64 hex digits and a terminator. The array starts zeroed, so the text is terminated
  // after exactly 64 bytes are read.
  char digest[65] = {};
  // sha256sum prints the digest before the file name, so the first 64 bytes are the digest alone.
  EXPECT_EQ(std::fread(digest, 1, 64, pipe), 64U);
  ::pclose(pipe);
  return digest;
}

struct ActivityFixture : ::testing::Test {
  // Members are built in the order they are declared: home, data, folder, then store. The store
  // takes data, so it has to stay below it.
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-activity-test-");
  fs::path data = home.path() / "data";
  fs::path folder = data / "sync-activity";
  // Makes the data folder but not sync-activity inside it, because tests check whether the store
  // itself creates that one.
  void SetUp() override { fs::create_directory(data); }
  FileSnapshotSyncActivityStore store{data};
};

TEST_F(ActivityFixture, ReadingCreatesNothingAndWritesReadBackPerOwnerFile) {
  // A missing record is a successful read with an empty value, not an error.
  EXPECT_EQ(store.read(owner()).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));

  const SnapshotSyncActivity first = failed_attempt(owner('d'), 100);
  const SnapshotSyncActivity second = failed_attempt(owner('e'), 200, 3);
  // Passing nothing as the expected record means "there is none yet", which is how the first
  // record of an owner is stored.
  ASSERT_TRUE(store.compare_and_swap(std::nullopt, first).has_value());
  ASSERT_TRUE(store.compare_and_swap(std::nullopt, second).has_value());
  EXPECT_EQ(store.read(owner('d')).value(), first);
  EXPECT_EQ(store.read(owner('e')).value(), second);

  // The file name is the SHA-256 of the owner's compact JSON; the lock sits beside it.
  for (char device : {'d', 'e'}) {
    const std::string key = system_sha256(R"({"accountId":")" + std::string(64, 'a') + R"(","deviceId":")" +
                                          std::string(32, device) +
                                          R"(","serviceOrigin":"https://accounts.example.test"})");
    EXPECT_TRUE(fs::is_regular_file(folder / (key + ".json"))) << device;
    EXPECT_TRUE(fs::is_regular_file(folder / (key + ".lock"))) << device;
    EXPECT_EQ(fs::status(folder / (key + ".json")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Compares the whole file, which fixes the key order, the null for values not set, and the
  // absence of spaces and of a final newline.
  EXPECT_EQ(testing::read_text(*store.path(owner('d'), false).value()),
            R"({"owner":{"accountId":")" + std::string(64, 'a') + R"(","deviceId":")" + std::string(32, 'd') +
                R"(","serviceOrigin":"https://accounts.example.test"},"lastAttemptAt":100,"lastSuccessAt":null,)"
                R"("report":null,"problem":{"code":"account_service_unavailable","retryable":true},)"
                R"("consecutiveFailures":1})");
}

TEST_F(ActivityFixture, StaleSwapsChangeNothing) {
  const SnapshotSyncActivity first = failed_attempt(owner(), 100);
  ASSERT_TRUE(store.compare_and_swap(std::nullopt, first).has_value());
  // The copies below differ from the stored record in one field each: the time, the problem's flag
  // or the last success. Together with the empty value they show that the swap compares the
  // record's contents, not just its presence.
  SnapshotSyncActivity other_time = first;
  other_time.last_attempt_at = 101;
  SnapshotSyncActivity other_problem = first;
  other_problem.problem->retryable = false;
  SnapshotSyncActivity succeeded = first;
  succeeded.last_success_at = 100;
  for (const auto& expected : {std::optional<SnapshotSyncActivity>(), std::optional(other_time),
                               std::optional(other_problem), std::optional(succeeded)})
    EXPECT_EQ(store.compare_and_swap(expected, failed_attempt(owner(), 300)).error(), BaselineKind::Stale);
  EXPECT_EQ(store.read(owner()).value(), first);

  ASSERT_TRUE(store.compare_and_swap(first, succeeded).has_value());
  EXPECT_EQ(store.read(owner()).value(), succeeded);
  // Nothing stored yet for another owner: expecting a record is stale.
  EXPECT_EQ(store.compare_and_swap(first, failed_attempt(owner('e'), 5)).error(), BaselineKind::Stale);
}

TEST_F(ActivityFixture, RecordsThatCouldNotBeReadBackAreNeverWritten) {
  const SnapshotSyncActivity first = failed_attempt(owner(), 100);
  ASSERT_TRUE(store.compare_and_swap(std::nullopt, first).has_value());
  const std::string text = sync_contracts::write_sync_activity(first).value();

  SnapshotSyncActivity zero_attempt = first;
  zero_attempt.last_attempt_at = 0;
  SnapshotSyncActivity zero_success = first;
  zero_success.last_success_at = 0;
  // A problem code that makes the record 1 MiB + 1 byte, then exactly 1 MiB.
  SnapshotSyncActivity too_large = first;
  // An 'x' needs no JSON escape, so each one adds one byte to the record. If text were 300 bytes
  // long, 1,048,277 of them would be added, giving 1,048,577 bytes, one over the limit.
  too_large.problem->code.append(max_activity_record_bytes + 1 - text.size(), 'x');
  // The expected record is the right one here, so the refusal comes from the new record and not
  // from a stale swap.
  for (const auto& refused : {zero_attempt, zero_success, too_large})
    EXPECT_EQ(store.compare_and_swap(first, refused).error(), BaselineKind::Invalid);
  EXPECT_EQ(store.read(owner()).value(), first);

  SnapshotSyncActivity largest = first;
  largest.problem->code.append(max_activity_record_bytes - text.size(), 'x');
  ASSERT_TRUE(store.compare_and_swap(first, largest).has_value());
  EXPECT_EQ(store.read(owner()).value(), largest);
}

TEST_F(ActivityFixture, BadFilesAndFoldersAreInvalidAndLeftAlone) {
  ASSERT_TRUE(store.compare_and_swap(std::nullopt, failed_attempt(owner(), 100)).has_value());
  const fs::path file = *store.path(owner(), false).value();
  // A well-formed record, refused in this owner's file because the owner written inside it is
  // another one.
  const std::string other_owner = sync_contracts::write_sync_activity(failed_attempt(owner('e'), 100)).value();
  const std::string good = testing::read_text(file);
  std::string zero_success = good;
  // 20 is the length of "lastSuccessAt":null with its quotes, so the key and its value are
  // replaced together.
  zero_success.replace(zero_success.find(R"("lastSuccessAt":null)"), 20, R"("lastSuccessAt":0)");
  // Where a case adds a key, it first drops the closing brace of the good record and then writes
  // its own. The last case is a file of spaces, one byte over the limit for a file.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"another owner's record", other_owner},
      {"last success at 0", zero_success},
      {"unknown key", good.substr(0, good.size() - 1) + R"(,"extra":1})"},
      {"repeated key", good.substr(0, good.size() - 1) + R"(,"consecutiveFailures":1})"},
      {"not JSON", "{"},
      {"over 4 MiB", std::string(max_activity_file_bytes + 1, ' ')},
  };
  for (const auto& bad : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad.text;
    EXPECT_EQ(store.read(owner()).error(), BaselineKind::Invalid) << bad.name;
    // An unreadable file is not treated as a missing one. Were it so, this swap, which expects no
    // record, would overwrite it.
    EXPECT_EQ(store.compare_and_swap(std::nullopt, failed_attempt(owner(), 7)).error(), BaselineKind::Invalid) << bad.name;
    EXPECT_EQ(testing::read_text(file), bad.text) << bad.name;
  }

  // A record file that is a link to a good record.
  const fs::path elsewhere = home.path() / "elsewhere.json";
  std::ofstream(elsewhere) << good;
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(store.read(owner()).error(), BaselineKind::Invalid);

  // The folder itself a link to a real folder.
  fs::rename(folder, home.path() / "real-activity");
  fs::create_directory_symlink(home.path() / "real-activity", folder);
  EXPECT_EQ(store.read(owner()).error(), BaselineKind::Invalid);
  EXPECT_EQ(store.compare_and_swap(std::nullopt, failed_attempt(owner(), 7)).error(), BaselineKind::Invalid);
}

TEST_F(ActivityFixture, AnOwnerThatDoesNotValidateIsRefusedBeforeAnythingIsMade) {
  SnapshotSyncOwner bad = owner();
  // The origin differs from the valid one in its scheme alone, http in place of https.
  bad.service_origin = "http://accounts.example.test";
  EXPECT_EQ(store.read(bad).error(), BaselineKind::Invalid);
  EXPECT_EQ(store.compare_and_swap(std::nullopt, failed_attempt(bad, 1)).error(), BaselineKind::Invalid);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ActivityFixture, AWriterInAnotherProcessMakesSwapsBusyWhileReadsGoOn) {
  const SnapshotSyncActivity first = failed_attempt(owner(), 100);
  ASSERT_TRUE(store.compare_and_swap(std::nullopt, first).has_value());
  fs::path lock = *store.path(owner(), false).value();
  lock.replace_extension("lock");
  // Two pipes keep the processes in step: ready carries the child's report that it holds the lock,
  // and release tells it to let go.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = open_protected_file(lock);
    // 'y' is sent only if the lock file was opened and the exclusive lock was taken, so the parent
    // does not test against a lock that is not there.
    const char status = file && ::flock(file->get(), LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    // The child blocks here with the lock held until the parent writes a byte. Its exit then
    // closes the file, which drops the lock.
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char status = 0;
  // Waits for the child's report. Without it the swap below could run before the lock was taken.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  // The expected record is correct and the swap still fails at once with SyncBusy; it does not
  // wait for the lock.
  EXPECT_EQ(store.compare_and_swap(first, failed_attempt(owner(), 200)).error(), BaselineKind::SyncBusy);
  EXPECT_EQ(store.read(owner()).value(), first);
  (void)!::write(release[1], "x", 1);
  // The child must be gone before the last swap, because its lock lasts until it exits.
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_TRUE(store.compare_and_swap(first, failed_attempt(owner(), 200)).has_value());
}

}  // namespace
}  // namespace orvane::host_services
