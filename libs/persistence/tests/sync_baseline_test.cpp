/*
 * Exercises the store of confirmed sync baselines on a real state database, where each
 * confirmation names the previous baseline it was based on. Small builders make bindings and
 * baselines that differ in one chosen character or generation, and a dump of the three tables
 * shows that a refused call left no trace. Generations move forward only, so the steps inside a
 * test build on each other and their order matters. Two tests start a helper process on the same
 * data directory to meet real concurrent writers, and read its exit status with the wait macros.
 */
#include <sys/wait.h>

#include <fstream>

#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotGitRevision;
using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;
using testing::execute;
using testing::query;
using Kind = SnapshotBaselineError::Kind;

const std::string account(64, 'a');
const std::string origin = "https://sync.example.test";

// The repository path is built from the first 32 characters of the account, and it has to be built
// before the origin is moved into the result. Two bindings with the same origin differ only in
// their generation.
SnapshotSyncBinding binding(std::uint64_t generation, std::string service_origin = origin) {
  std::string uri = service_origin + "/m-" + account.substr(0, 32) + "/center-library.git";
  return {account, std::move(service_origin), std::move(uri), generation};
}

// A different revision character stands for another upload, a different digest for other content
// under the same upload. The parsed revision is dereferenced directly, so the character must be
// one the parser accepts; the tests pass '1', '2' and '3'.
SnapshotSyncBaseline baseline(std::uint64_t generation, char revision = '1', char digest = 'd') {
  return {binding(generation), SnapshotAcceptance{*SnapshotGitRevision::parse(std::string(40, revision)),
                                                  std::string(64, digest)},
          std::string(64, 'e')};
}

class SyncBaselineTest : public testing::StorageTest {
protected:
  // Rows of all three tables go into one list, with three, two and one columns. Equality of two
  // dumps means that neither a baseline nor a generation record changed.
  std::vector<std::vector<std::string>> tables() {
    auto rows = query(storage, "SELECT binding_sha256, generation, state_json FROM sync_baselines ORDER BY 1");
    for (auto& row : query(storage, "SELECT scope_sha256, binding_json FROM sync_generations")) rows.push_back(row);
    for (auto& row : query(storage, "SELECT generation FROM sync_generation_observations ORDER BY 1")) rows.push_back(row);
    return rows;
  }

  // Returns the generations in the order the store lists them. EXPECT is used because ASSERT
  // cannot return from a function with a result; a failed call gives an empty list.
  std::vector<std::uint64_t> previous_generations(std::uint64_t generation) {
    auto listed = store.sync_previous_generations(binding(generation));
    EXPECT_TRUE(listed.has_value());
    std::vector<std::uint64_t> generations;
    if (listed)
      for (const auto& seen : *listed) generations.push_back(seen.generation);
    return generations;
  }

  // The short limits let a write that meets a foreign lock give up after about a tenth of a
  // second. The storage is declared before the store because the store is built from it.
  state::ManagedStorage storage = open_storage({.lock_wait_limit = std::chrono::milliseconds(100),
                                         .busy_timeout = std::chrono::milliseconds(100)});
  snapshot::sync_baseline::ManagedBaselineStore store{storage};
};

TEST_F(SyncBaselineTest, ConfirmingIsACompareAndSwapOverTheStoredBaseline) {
  // The outer dereference opens the result, and the inner empty value means that no baseline is
  // stored. Absence is not an error.
  EXPECT_EQ(*store.sync_baseline(binding(1)), std::nullopt);
  ASSERT_TRUE(store.confirm_sync_baseline(std::nullopt, baseline(1)).has_value());
  EXPECT_EQ(*store.sync_baseline(binding(1)), baseline(1));
  auto row = query(storage, "SELECT binding_sha256, scope_sha256 FROM sync_baselines");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], row[0][1]);

  // A second writer that also saw nothing stored loses, and changes nothing.
  const auto before = tables();
  EXPECT_EQ(store.confirm_sync_baseline(std::nullopt, baseline(1, '2')).error(), Kind::Stale);
  EXPECT_EQ(store.confirm_sync_baseline(baseline(1, '3'), baseline(1, '2')).error(), Kind::Stale);
  EXPECT_EQ(tables(), before);

  // One accepted upload cannot be confirmed with other digests; the same baseline again can.
  EXPECT_EQ(store.confirm_sync_baseline(baseline(1), baseline(1, '1', 'f')).error(), Kind::Invalid);
  EXPECT_TRUE(store.confirm_sync_baseline(baseline(1), baseline(1)).has_value());
  // Previous of another repository or of a higher generation.
  SnapshotSyncBaseline elsewhere = baseline(1);
  elsewhere.binding = binding(1, "https://other.example.test");
  EXPECT_EQ(store.confirm_sync_baseline(elsewhere, baseline(1, '2')).error(), Kind::Invalid);
  // The claimed previous baseline is not stored either, yet the answer is Invalid and not Stale. A
  // pair that contradicts itself is refused on its own terms, whatever the table holds.
  EXPECT_EQ(store.confirm_sync_baseline(baseline(3), baseline(2)).error(), Kind::Invalid);
  EXPECT_TRUE(store.confirm_sync_baseline(baseline(1), baseline(1, '2')).has_value());
  EXPECT_EQ(*store.sync_baseline(binding(1)), baseline(1, '2'));
}

TEST_F(SyncBaselineTest, GenerationsOnlyMoveForwardAndConfirmingPrunesWhatWasSeenBelow) {
  ASSERT_TRUE(store.confirm_sync_baseline(std::nullopt, baseline(2)).has_value());
  for (std::uint64_t generation : {2, 3, 4}) ASSERT_TRUE(store.observe_sync_generation(binding(generation)).has_value());

  // The list runs from the newest seen generation down to the confirmed one and leaves out the
  // generation asked for. Asking with 5 does not record 5 as seen, otherwise the calls with
  // generation 4 below would be stale.
  EXPECT_EQ(previous_generations(5), (std::vector<std::uint64_t>{4, 3, 2}));
  // This lookup falls back to the baseline of an earlier generation, here 2 for a binding of 4,
  // while sync_baseline answers only for the exact generation.
  EXPECT_EQ(*store.sync_generation_baseline(binding(4)), baseline(2));
  EXPECT_EQ(*store.sync_baseline(binding(4)), std::nullopt);
  // Every use of a generation older than the newest seen is stale.
  EXPECT_EQ(store.sync_baseline(binding(2)).error(), Kind::Stale);
  EXPECT_EQ(store.sync_generation_baseline(binding(2)).error(), Kind::Stale);
  EXPECT_EQ(store.sync_previous_generations(binding(2)).error(), Kind::Stale);
  EXPECT_EQ(store.observe_sync_generation(binding(2)).error(), Kind::Stale);
  // The previous baseline matches what is stored, but generation 4 has been seen, and that alone
  // makes the confirmation stale.
  EXPECT_EQ(store.confirm_sync_baseline(baseline(2), baseline(2, '2')).error(), Kind::Stale);

  // Generation 5 was never observed separately. Confirming it records it and removes the
  // observations 2, 3 and 4.
  ASSERT_TRUE(store.confirm_sync_baseline(baseline(2), baseline(5)).has_value());
  EXPECT_EQ(query(storage, "SELECT generation FROM sync_generation_observations"),
            (std::vector<std::vector<std::string>>{{"5"}}));
  // The baseline's own generation is the inclusive lower bound.
  EXPECT_EQ(previous_generations(6), std::vector<std::uint64_t>{5});
  EXPECT_EQ(*store.sync_generation_baseline(binding(6)), baseline(5));
  // The generation-2 baseline stays, but the newer one is what counts now.
  EXPECT_EQ(store.confirm_sync_baseline(baseline(2), baseline(6)).error(), Kind::Stale);
  // An invalid binding is refused before anything is read.
  EXPECT_EQ(store.sync_baseline(binding(0)).error(), Kind::Invalid);
}

TEST_F(SyncBaselineTest, OfTwoProcessesConfirmingFromOnePreviousExactlyOneIsStale) {
  ASSERT_TRUE(store.confirm_sync_baseline(std::nullopt, baseline(1)).has_value());
  const auto previous = home.path() / "previous.json";
  const auto next = home.path() / "next.json";
  // Each temporary stream is closed at the end of its statement, so the files are complete before
  // the child is started.
  std::ofstream(previous) << *sync_contracts::write_stored_baseline(baseline(1));
  std::ofstream(next) << *sync_contracts::write_stored_baseline(baseline(1, '2'));

  testing::ChildProcess child({"confirm-baseline", root.string(), previous.string(), next.string()});
  ASSERT_TRUE(child.started());
  // Runs while the child may be working on the same database. Either side can win, so the test
  // accepts both outcomes and checks that the loser is stale and the stored baseline is the
  // winner's.
  auto ours = snapshot::sync_baseline::ManagedBaselineStore(state::ManagedStorage(storage)).confirm_sync_baseline(baseline(1), baseline(1, '3'));
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  const bool child_won = WEXITSTATUS(status) == 0;
  ASSERT_TRUE(child_won || WEXITSTATUS(status) == 10) << WEXITSTATUS(status);
  if (child_won) {
    ASSERT_FALSE(ours.has_value());
    EXPECT_EQ(ours.error(), Kind::Stale);
  } else {
    EXPECT_TRUE(ours.has_value());
  }
  EXPECT_EQ(*store.sync_baseline(binding(1)), child_won ? baseline(1, '2') : baseline(1, '3'));
}

TEST_F(SyncBaselineTest, StoredTextsAreReadUpTo16KiBAndNeverWrittenLonger) {
  ASSERT_TRUE(store.confirm_sync_baseline(std::nullopt, baseline(1)).has_value());
  const std::string text = *sync_contracts::write_stored_baseline(baseline(1));
  auto store_text = [&](const std::string& stored) {
    // The text is pasted between single quotes, so it must not contain one.
    testing::execute(storage, "UPDATE sync_baselines SET state_json = '" + stored + "'");
  };
  // White space after the document keeps it the same baseline, only longer.
  store_text(text + std::string(16'384 - text.size(), ' '));
  EXPECT_EQ(*store.sync_baseline(binding(1)), baseline(1));
  // One byte over the limit, which itself is still accepted. Both lookups have to refuse the row.
  store_text(text + std::string(16'385 - text.size(), ' '));
  EXPECT_EQ(store.sync_baseline(binding(1)).error(), Kind::Invalid);
  EXPECT_EQ(store.sync_generation_baseline(binding(1)).error(), Kind::Invalid);
  std::string extra = text;
  // Inserted right after the opening brace, this stays valid JSON with one unknown key, which is
  // enough to refuse the text.
  extra.insert(1, "\n  \"extra\": 1,");
  store_text(extra);
  EXPECT_EQ(store.sync_baseline(binding(1)).error(), Kind::Invalid);
  store_text(text);

  // A binding valid by its own rules whose stored text would exceed the bound: control
  // characters in the origin are escaped six bytes each.
  const SnapshotSyncBinding long_binding = binding(1, "https://h" + std::string(1900, '\x01'));
  // The origin appears twice, once alone and once inside the repository address. The 1900 control
  // characters thus take 2 × 1900 × 6 = 22800 bytes when escaped, well over 16384.
  ASSERT_TRUE(long_binding.validate().has_value());
  const auto before = tables();
  EXPECT_EQ(store.observe_sync_generation(long_binding).error(), Kind::Invalid);
  SnapshotSyncBaseline long_baseline = baseline(1);
  long_baseline.binding = long_binding;
  EXPECT_EQ(store.confirm_sync_baseline(std::nullopt, long_baseline).error(), Kind::Invalid);
  EXPECT_EQ(tables(), before);
}

TEST_F(SyncBaselineTest, AnotherProcessWritingTheDatabaseMakesWritesSyncBusy) {
  ASSERT_TRUE(store.confirm_sync_baseline(std::nullopt, baseline(1)).has_value());
  const auto ready = home.path() / "ready";
  testing::ChildProcess child({"hold-write", root.string(), ready.string()});
  ASSERT_TRUE(child.started());
  // The file signals that the child holds the write lock. Without this wait the writes below could
  // run first and succeed.
  ASSERT_TRUE(testing::wait_for_file(ready));
  EXPECT_EQ(store.observe_sync_generation(binding(2)).error(), Kind::SyncBusy);
  EXPECT_EQ(store.confirm_sync_baseline(baseline(1), baseline(1, '2')).error(), Kind::SyncBusy);
  // Reads take no write lock.
  EXPECT_EQ(*store.sync_baseline(binding(1)), baseline(1));
  // SQLite holds signed integers only: such a generation is refused, not wrapped.
  child.kill();
  // Waiting for the killed child makes sure its lock is gone, so the next call cannot answer
  // SyncBusy. The value 2^63 is one more than the largest signed 64-bit integer.
  child.wait();
  EXPECT_EQ(store.observe_sync_generation(binding(std::uint64_t(1) << 63)).error(), Kind::Invalid);
}

}  // namespace
}  // namespace orvane::persistence
