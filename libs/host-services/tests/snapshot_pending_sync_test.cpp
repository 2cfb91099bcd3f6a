// The pending-sync journal and its pin ref on real git.

#include <fstream>
#include <stdexcept>

#include "orvane/base/faulty_file_system.hpp"
#include "hooked_file_system.hpp"
#include "snapshot_git_fixture.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotPendingProtection;
using sync_contracts::SnapshotPendingSync;
using sync_contracts::SnapshotReviewedSyncIntent;
using testing::code_of;

// Git keeps what a ref reaches, so this ref protects the commits named by the journal from pruning
// while no branch need contain them.
constexpr std::string_view pin_ref = "refs/orvane/pending-sync";

// The checksum is 64 lower-case hex digits and so passes validation. The destination is up to the
// caller, which lets a test make that one part invalid or very long.
SnapshotReviewedSyncIntent local_backup(const fs::path& destination) {
  return {{}, {SnapshotPendingProtection::LocalBackup{destination, {1, 2, std::string(64, 'a')}}}, std::nullopt};
}

struct PendingSyncFixture : testing::SnapshotGitFixture {
  std::unique_ptr<GitSnapshotStore> store;
  // Holds a placeholder of 40 digits until `SetUp` replaces it with a real commit.
  SnapshotGitRevision base_commit = SnapshotGitRevision::parse(std::string(40, '1')).value();

  void SetUp() override {
    SnapshotGitFixture::SetUp();
    store = open().value();
    // Creating a commit goes through `store`, so the store must be open by now.
    base_commit = commit("base", {});
  }

  // The marker goes into the tree, so commits with the same parents and message still get
  // different ids.
  SnapshotGitRevision commit(std::string_view marker, std::vector<SnapshotGitRevision> parents) {
    return store->create_commit(testing::snapshot_tree(1, 1, marker), parents, {"Save", 10}).value();
  }
  // The format version keeps its default, 1, which goes with an empty `reviewed`. A test that adds
  // a review must set version 2 as well.
  SnapshotPendingSync journal(const SnapshotGitRevision& local, const SnapshotGitRevision& candidate) {
    return SnapshotPendingSync{.binding = testing::sync_binding(),
                               .device_id = std::string(32, 'd'),
                               .previous = std::nullopt,
                               .local_revision = local,
                               .candidate = candidate,
                               .expected_remote = std::nullopt,
                               .fallback = std::nullopt,
                               .reviewed = std::nullopt};
  }
  fs::path journal_path() { return repository_path() / "sync-operation.json"; }
  std::string pin() { return plain_git(repository_path(), {"rev-parse", std::string(pin_ref)}); }
  // True if `commit` is `from` itself or one of its ancestors, since their merge base is then
  // `commit`. Unrelated histories have no merge base and compare unequal.
  bool reaches(const std::string& from, const SnapshotGitRevision& commit) {
    return plain_git(repository_path(), {"merge-base", commit.text(), from}) == commit.text();
  }
};

TEST_F(PendingSyncFixture, SaveReadClearWithCompareAndSwap) {
  EXPECT_EQ(store->pending_sync().value(), std::nullopt);
  const SnapshotGitRevision candidate = commit("candidate", {base_commit});
  const SnapshotPendingSync first = journal(base_commit, candidate);
  const SnapshotPendingSync other = journal(candidate, candidate);

  // With no journal on disk, an expected journal is a mismatch, for a save as well as for a clear.
  EXPECT_EQ(code_of(store->save_pending_sync(first, first).error()), "snapshot_git_head_changed");
  EXPECT_EQ(code_of(store->clear_pending_sync(first).error()), "snapshot_git_head_changed");
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, first).has_value());
  EXPECT_EQ(store->pending_sync().value(), first);
  // `candidate` descends from `base_commit`, so pinning it alone covers both and no joining commit
  // is made.
  EXPECT_EQ(pin(), candidate.text());
  EXPECT_EQ(fs::status(journal_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The other direction of the check: expecting no journal fails once there is one, and so does
  // expecting a different one. None of the three refusals may change what is stored.
  EXPECT_EQ(code_of(store->save_pending_sync(std::nullopt, other).error()), "snapshot_git_head_changed");
  EXPECT_EQ(code_of(store->save_pending_sync(other, other).error()), "snapshot_git_head_changed");
  EXPECT_EQ(code_of(store->clear_pending_sync(other).error()), "snapshot_git_head_changed");
  EXPECT_EQ(store->pending_sync().value(), first);

  ASSERT_TRUE(store->save_pending_sync(first, other).has_value());
  EXPECT_EQ(store->pending_sync().value(), other);
  ASSERT_TRUE(store->clear_pending_sync(other).has_value());
  EXPECT_FALSE(fs::exists(journal_path()));
  // `for-each-ref` prints nothing for a missing ref, whereas `rev-parse` would fail on it.
  EXPECT_EQ(plain_git(repository_path(), {"for-each-ref", std::string(pin_ref)}), "");
  EXPECT_EQ(store->pending_sync().value(), std::nullopt);

  // A pin left without a journal is no journal.
  plain_git(repository_path(), {"update-ref", std::string(pin_ref), candidate.text()});
  EXPECT_EQ(store->pending_sync().value(), std::nullopt);
}

TEST_F(PendingSyncFixture, RecordsThatDoNotValidateAreNeverSaved) {
  const SnapshotGitRevision candidate = commit("candidate", {base_commit});
  const SnapshotGitRevision unrelated = commit("unrelated", {});
  const SnapshotReviewedSyncIntent backup_intent = local_backup("/backups/library");

  std::vector<std::pair<std::string, SnapshotPendingSync>> cases;
  // Each case starts from a record that would be saved and changes it, so the refusal can be
  // traced to the change named in the case.
  auto add = [&](std::string name, auto change) {
    SnapshotPendingSync record = journal(base_commit, candidate);
    change(record);
    cases.emplace_back(std::move(name), std::move(record));
  };
  add("version 1 with a review", [&](SnapshotPendingSync& r) { r.reviewed = backup_intent; });
  add("version 2 without one", [&](SnapshotPendingSync& r) { r.format_version = 2; });
  add("candidate not descending from the local revision", [&](SnapshotPendingSync& r) { r.candidate = unrelated; });
  // Version and review are set to a valid pair first, which leaves the relative path as the one
  // thing wrong. The checksum case below does the same.
  add("relative backup destination", [&](SnapshotPendingSync& r) {
    r.format_version = 2;
    r.reviewed = backup_intent;
    std::get<SnapshotPendingProtection::LocalBackup>(r.reviewed->protection.value).destination = "backups/library";
  });
  add("upper-case backup checksum", [&](SnapshotPendingSync& r) {
    r.format_version = 2;
    r.reviewed = backup_intent;
    std::get<SnapshotPendingProtection::LocalBackup>(r.reviewed->protection.value).backup.tree_sha256 =
        std::string(64, 'A');
  });
  // The expected remote has to be an ancestor of the candidate, and `unrelated` shares no history
  // with it.
  add("expected remote not below the candidate", [&](SnapshotPendingSync& r) { r.expected_remote = unrelated; });
  for (const auto& [name, record] : cases) {
    EXPECT_EQ(code_of(store->save_pending_sync(std::nullopt, record).error()), "snapshot_git_repository_invalid")
        << name;
    EXPECT_FALSE(fs::exists(journal_path())) << name;
  }
  // Validation comes before the pin is touched, so after all the refusals there is still no ref.
  EXPECT_EQ(plain_git(repository_path(), {"for-each-ref", std::string(pin_ref)}), "");

  // The same review with a good destination is saved.
  SnapshotPendingSync reviewed = journal(base_commit, candidate);
  reviewed.format_version = 2;
  reviewed.reviewed = backup_intent;
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, reviewed).has_value());
  EXPECT_EQ(store->pending_sync().value(), reviewed);
}

TEST_F(PendingSyncFixture, DamagedJournalsAndPinsAreInvalidAndLeftAlone) {
  const SnapshotGitRevision candidate = commit("candidate", {base_commit});
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, journal(base_commit, candidate)).has_value());
  // The first two damaged texts are built from this one by dropping its closing brace and
  // appending a key. The repeated `deviceId` has the same value as the first, so the repetition
  // itself is what is refused.
  const std::string good = testing::read_text(journal_path());
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown key", good.substr(0, good.size() - 1) + R"(,"extra":1})"},
      {"repeated key", good.substr(0, good.size() - 1) + R"(,"deviceId":")" + std::string(32, 'd') + "\"}"},
      {"over 4 MiB", std::string(4'194'305, ' ')},
      {"not JSON", "{"},
  };
  for (const auto& bad : cases) {
    std::ofstream(journal_path(), std::ios::binary | std::ios::trunc) << bad.text;
    EXPECT_EQ(code_of(store->pending_sync().error()), "snapshot_git_repository_invalid") << bad.name;
    // Reading must not repair, truncate or delete a damaged journal: the bytes stay as they were.
    EXPECT_EQ(testing::read_text(journal_path()), bad.text) << bad.name;
  }

  const fs::path elsewhere = home.path() / "journal.json";
  // The target holds a valid journal, so the refusal is due to the link and not to the content.
  std::ofstream(elsewhere) << good;
  fs::remove(journal_path());
  fs::create_symlink(elsewhere, journal_path());
  EXPECT_EQ(code_of(store->pending_sync().error()), "snapshot_git_repository_invalid");

  fs::remove(journal_path());
  std::ofstream(journal_path()) << good;
  // The same text in a regular file reads well again. This shows that the pin is still good, so
  // the failure below comes from deleting it.
  ASSERT_TRUE(store->pending_sync().value().has_value());
  plain_git(repository_path(), {"update-ref", "-d", std::string(pin_ref)});
  // A journal without its pin is an error and not "no journal", because nothing protects the
  // commits it names any more.
  EXPECT_EQ(code_of(store->pending_sync().error()), "snapshot_git_repository_invalid");
  EXPECT_TRUE(fs::exists(journal_path()));
}

TEST_F(PendingSyncFixture, ADivergedSaveKeepsEveryEarlierCommitReachable) {
  const SnapshotGitRevision first_candidate = commit("first", {base_commit});
  const SnapshotPendingSync first = journal(base_commit, first_candidate);
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, first).has_value());
  // Taken before the second save moves the ref, to be compared with the first parent of the
  // joining commit.
  const std::string earlier_pin = pin();

  // A root commit, so neither it nor its child `candidate` shares history with the first journal.
  const SnapshotGitRevision local = commit("local", {});
  const SnapshotGitRevision candidate = commit("second", {local});
  const SnapshotPendingSync second = journal(local, candidate);
  ASSERT_TRUE(store->save_pending_sync(first, second).has_value());

  // The local revision diverged from the pin: a pin commit joins them, then the candidate
  // (which descends from the local revision) diverges from that pin commit once more.
  const std::string now = pin();
  // `%s` is the subject and `%at` the author time in seconds. A fixed time of 0 means that the pin
  // commit does not depend on the clock.
  EXPECT_EQ(plain_git(repository_path(), {"log", "-1", "--format=%s%n%at", now}),
            "Pin pending synchronization candidates\n0");
  const std::string parents = plain_git(repository_path(), {"log", "-1", "--format=%P", now});
  // `%P` prints the parents with a space between them. Characters 0 to 39 are the first id, 40 is
  // the space and the second id starts at 41.
  const std::string joined = parents.substr(0, 40);
  EXPECT_EQ(parents.substr(41), candidate.text());
  // The inner commit joins the earlier pin, as first parent, with the new local revision.
  // Following first parents thus leads back through the older pins.
  EXPECT_EQ(plain_git(repository_path(), {"log", "-1", "--format=%P", joined}), earlier_pin + " " + local.text());
  for (const auto& reached : {first_candidate, base_commit, local, candidate}) EXPECT_TRUE(reaches(now, reached));
  EXPECT_EQ(store->pending_sync().value(), second);
}

TEST_F(PendingSyncFixture, ARecordTheReaderCouldNotTakeIsRefusedBeforeThePinMoves) {
  const SnapshotGitRevision candidate = commit("candidate", {base_commit});
  SnapshotPendingSync record = journal(base_commit, candidate);
  record.format_version = 2;
  record.reviewed = local_backup("/b");
  // Measured with the two-character destination `/b`. Each `x` added later needs no escaping and
  // makes the record exactly one byte longer.
  const std::size_t size = sync_contracts::write_pending_sync(record).value().size();
  // A reference into `record`, so the assignments below change the record that is saved.
  auto& destination = std::get<SnapshotPendingProtection::LocalBackup>(record.reviewed->protection.value).destination;

  // One byte over the limit. If `size` were 600, this would add 1,047,977 characters, and 600 +
  // 1,047,977 = 1,048,577.
  destination = "/b" + std::string(1'048'576 + 1 - size, 'x');
  EXPECT_EQ(code_of(store->save_pending_sync(std::nullopt, record).error()), "snapshot_git_resource_limit");
  EXPECT_EQ(plain_git(repository_path(), {"for-each-ref", std::string(pin_ref)}), "");
  EXPECT_FALSE(fs::exists(journal_path()));

  // One `x` fewer gives exactly 1,048,576 bytes, which is still accepted and must read back
  // unchanged.
  destination = "/b" + std::string(1'048'576 - size, 'x');
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, record).has_value());
  EXPECT_EQ(store->pending_sync().value(), record);
}

// A flush that fails (and a power cut after it) stops at a state the next pass can read: the
// moved pin with the earlier journal, or the kept pin without a journal.
TEST_F(PendingSyncFixture, FailedFlushesLeaveConsistentStates) {
  base::FaultyFileSystem faulty;
  store->set_file_system(faulty);
  const SnapshotGitRevision first_candidate = commit("first", {base_commit});
  const SnapshotPendingSync first = journal(base_commit, first_candidate);
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, first).has_value());

  const SnapshotGitRevision unrelated = commit("unrelated", {});
  const SnapshotPendingSync second = journal(unrelated, unrelated);
  // The journal's own flush, its first (git flushed the pinned objects and refs itself).
  faulty.reset();
  faulty.drop_flush(0);
  EXPECT_EQ(code_of(store->save_pending_sync(first, second).error()), "snapshot_git_unavailable");
  // Simulates the power cut: the new journal was not flushed, so the earlier one must be what
  // remains.
  faulty.crash();
  EXPECT_EQ(store->pending_sync().value(), first);
  // The pin moves before the journal is written, so it may be ahead of the journal but must not
  // lag behind it.
  EXPECT_TRUE(reaches(pin(), unrelated));

  // The directory flush after the removal fails: no journal, the pin stays for the next save.
  faulty.reset();
  faulty.fail_call(0, EIO, base::FsCall::Fsync);
  // The clear reports an error although the journal is already gone. A caller can't conclude from
  // the failure that the journal still exists.
  EXPECT_EQ(code_of(store->clear_pending_sync(first).error()), "snapshot_git_unavailable");
  EXPECT_EQ(store->pending_sync().value(), std::nullopt);
  const std::string left = pin();
  faulty.reset();
  const SnapshotGitRevision later = commit("later", {});
  // Expects no journal, in line with what the failed clear left. Passing `first` here would be a
  // mismatch.
  ASSERT_TRUE(store->save_pending_sync(std::nullopt, journal(later, later)).has_value());
  // The new pin must reach the whole old pin commit, and through it everything that was pinned
  // before.
  EXPECT_TRUE(reaches(pin(), SnapshotGitRevision::parse(left).value()));
  EXPECT_TRUE(reaches(pin(), first_candidate));
}

// An exception that leaves a journal operation while it holds the lock makes every later
// operation of that store answer "unavailable"; a store opened afresh reads what is on disk.
TEST_F(PendingSyncFixture, AnExceptionInsideAnOperationLeavesTheStoreUnavailable) {
  const SnapshotGitRevision candidate = commit("candidate", {base_commit});
  const SnapshotPendingSync first = journal(base_commit, candidate);
  testing::HookedFileSystem throwing;
  // Throws instead of returning an error code, so the operation is left by unwinding and not
  // through its normal error path.
  throwing.before_open = [](int, const fs::path&) { throw std::runtime_error("file system gone"); };
  store->set_file_system(throwing);
  EXPECT_THROW((void)store->save_pending_sync(std::nullopt, first), std::runtime_error);

  // The file system works again from here on, so the failures below come from the state of the
  // store itself.
  throwing.before_open = nullptr;
  auto read = store->pending_sync();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(code_of(read.error()), "snapshot_git_unavailable");
  auto saved = store->save_pending_sync(std::nullopt, first);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(code_of(saved.error()), "snapshot_git_unavailable");
  auto cleared = store->clear_pending_sync(first);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(code_of(cleared.error()), "snapshot_git_unavailable");
  // The exception came before a journal was put in place, so there is nothing for the reopened
  // store to find.
  EXPECT_FALSE(fs::exists(journal_path()));

  // The unusable store is destroyed before the repository is opened again. The unavailable state
  // belongs to that object and is not recorded on disk.
  store.reset();
  auto reopened = open();
  ASSERT_TRUE(reopened.has_value()) << code_of(reopened.error());
  EXPECT_EQ((*reopened)->pending_sync().value(), std::nullopt);
  ASSERT_TRUE((*reopened)->save_pending_sync(std::nullopt, first).has_value());
  EXPECT_EQ((*reopened)->pending_sync().value(), first);
}

}  // namespace
}  // namespace orvane::host_services
