// Finding the merge base in the repositories of earlier generations of the cloud repository.

#include <gtest/gtest.h>

#include "orvane/snapshot-format/digest.hpp"
#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {
namespace {

// Each generation number gets its own snapshot store under one device folder, opened on first use
// and kept in stores. Tests fill those stores through commit(), baseline_at() and journal(), then
// service() hands the same stores to a sync service as earlier generations. base() asks that
// service for the merge base of a run at generation 5 and reduces the answer to a word or an error
// code that the tests compare.
struct MergeBaseTest : SyncFixture {
  std::filesystem::path data = home.path() / "device";
  // Handed to each store when it is opened. Declared ahead of stores, so it is destroyed after the
  // fixture's hold on them is gone.
  host_services::HostProcess process;
  std::map<std::uint64_t, std::shared_ptr<host_services::GitSnapshotStore>> stores;
  const SnapshotFileTree local = library({{"alpha", "local"}});

  void SetUp() override { std::filesystem::create_directories(data); }

  // An empty git_uri stands for the cloud's own address. The generation is taken as given, so a
  // binding can name one the cloud has not reached.
  sc::SnapshotSyncBinding at(std::uint64_t generation, std::string git_uri = {}) const {
    return {account, cloud.origin(), git_uri.empty() ? cloud.git_uri() : git_uri, generation};
  }
  host_services::GitSnapshotStore& store(std::uint64_t generation) {
    // Indexing creates an empty slot for a new generation, and the reference lets the next line
    // fill it in place. Later calls return the same store.
    auto& held = stores[generation];
    if (!held) held = host_services::GitSnapshotStore::open_bound(SyncDevice::git(), process, data, at(generation)).value();
    return *held;
  }
  sc::SnapshotGitRevision commit(std::uint64_t generation, const SnapshotFileTree& tree,
                                 std::vector<sc::SnapshotGitRevision> parents = {}) {
    // Message and number are fixed, so commits made here differ only in tree and parents.
    return store(generation).create_commit(tree, parents, {"Save local account snapshot", 1'700'000'000}).value();
  }
  sc::SnapshotSyncBaseline baseline_at(std::uint64_t generation, const SnapshotFileTree& tree) {
    // Building the baseline also writes its commit into that generation's store, so the revision
    // it names can be read back from there.
    return {at(generation), {commit(generation, tree), snapshot_format::snapshot_digest(tree)},
            snapshot_format::snapshot_projection_digest(tree).value()};
  }
  SnapshotSyncService service(const std::vector<std::uint64_t>& earlier, bool history = true) {
    SnapshotSyncService built(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Without the history control the service has no way to ask the cloud what it retains. Passing
    // false tests that case.
    if (history) built = std::move(built).with_history(
                     host_services::HttpSnapshotRepositoryControl::create(cloud.origin(), cloud.origin(), cloud.ca_pem())
                         .value());
    for (std::uint64_t generation : earlier) {
      // Called for its side effect: it opens the store, so that stores[generation] on the next
      // line is not a null pointer. The service then shares the store the fixture writes to.
      store(generation);
      built = std::move(built).with_previous_generation(at(generation), stores[generation]);
    }
    return built;
  }
  // The base for a run of generation 5 with `baseline`: "agreed", "other tree", "none" or the code.
  std::string base(SnapshotSyncService& engine, const std::optional<sc::SnapshotSyncBaseline>& baseline,
                   const account_contracts::AccountAccess& access) {
    const sc::SnapshotSyncBinding binding = at(5);
    // Each call also commits the local tree into generation 5's store, so the run's own revision
    // exists before the search starts.
    SyncRun run{binding.prepared_repository(), commit(5, local), baseline, binding, access, local, 1, {}, {}};
    auto found = engine.previous_generation_basis(run);
    if (!found) return std::string(found.error().code());
    if (!*found) return "none";
    // The first dereference unwraps the result, the second the optional tree. Only the one-skill
    // library with the text "agreed" counts as the agreement.
    return **found == library({{"alpha", "agreed"}}) ? "agreed" : "other tree";
  }
  // The device id is one character repeated 32 times. journal() has the same default 'c', so
  // access('d') makes a default journal belong to another device.
  account_contracts::AccountAccess access(char device = 'c') const { return {account, std::string(32, device), token}; }
  // Saves a pending upload in the store of the given generation. A separate binding lets the
  // record name another generation than the store that holds it. A failed save returns from this
  // helper only, so the calling test still runs on.
  void journal(std::uint64_t generation, const std::optional<sc::SnapshotSyncBaseline>& previous,
               const sc::SnapshotGitRevision& local_revision, const sc::SnapshotGitRevision& candidate,
               char device = 'c', std::optional<sc::SnapshotSyncBinding> binding = std::nullopt) {
    sc::SnapshotPendingSync pending{sc::publication_journal_version, binding.value_or(at(generation)),
                                    std::string(32, device), previous, local_revision, candidate, std::nullopt,
                                    std::nullopt, std::nullopt};
    ASSERT_TRUE(store(generation).save_pending_sync(std::nullopt, pending));
  }
};

TEST_F(MergeBaseTest, EarlierGenerationBaselineIsReadFromItsRepository) {
  const auto baseline = baseline_at(3, library({{"alpha", "agreed"}}));
  auto engine = service({3, 4});
  // Registered as 3 then 4, yet 4 comes first: the list runs from the newest generation down.
  EXPECT_EQ(engine.earlier_generations().front().binding.generation, 4u);
  EXPECT_EQ(base(engine, baseline, access()), "agreed");
  // Neither store holds a journal, so without a baseline there is nothing to take a base from.
  EXPECT_EQ(base(engine, std::nullopt, access()), "none");
}

// The baseline sits in generation 4, the first one searched, so its tree must be found without
// going down to 3.
TEST_F(MergeBaseTest, GenerationsBelowTheBaselineAreSkipped) {
  const auto baseline = baseline_at(4, library({{"alpha", "agreed"}}));
  // Examining generation 3 would fail on its journal of another binding.
  const auto stray = commit(3, library({{"alpha", "stray"}}));
  journal(3, std::nullopt, stray, stray, 'c', at(2));
  auto engine = service({3, 4});
  EXPECT_EQ(base(engine, baseline, access()), "agreed");
}

TEST_F(MergeBaseTest, ForeignOrLaterGenerationsAreInvalid) {
  // Each binding breaks one condition: the first has a lower generation but another repository
  // address, the second has the right address but the run's own generation, 5.
  for (const auto& earlier : {at(4, cloud.origin() + "/m-" + std::string(32, 'b') + "/center-library.git"), at(5)}) {
    SCOPED_TRACE(earlier.git_uri + " " + std::to_string(earlier.generation));
    SnapshotSyncService engine(nullptr, nullptr, nullptr, nullptr, nullptr);
    // The store is null, so the error has to come from the binding, before anything is read.
    engine = std::move(engine).with_previous_generation(earlier, nullptr);
    EXPECT_EQ(base(engine, std::nullopt, access()), "snapshot_baseline_invalid");
  }
}

// The steps build on each other: the same journal is tried before the cloud has the candidate,
// after it has it under generation 1, and after the cloud has reached generation 5. With an empty
// generation 4 the baseline in 3 would be found; here the journal in 4 withholds it until its
// candidate is retained.
TEST_F(MergeBaseTest, JournalOfAnUploadFromTheAgreementCountsOnlyWhenRetained) {
  const auto baseline = baseline_at(3, library({{"alpha", "agreed"}}));
  const auto journal_local = commit(4, library({{"alpha", "agreed"}}));
  // The uploaded tree differs from the agreed one, so a service that returned the candidate as
  // base would give "other tree" at the end.
  const auto candidate = commit(4, library({{"alpha", "uploaded"}}), {journal_local});
  journal(4, baseline, journal_local, candidate);
  {
    auto engine = service({3, 4});
    EXPECT_EQ(base(engine, baseline, access('d')), "none");  // another device's upload
    EXPECT_EQ(base(engine, baseline, access()), "none");     // the cloud does not retain the candidate
  }
  {
    auto engine = service({3, 4}, false);
    EXPECT_EQ(base(engine, baseline, access()), "snapshot_remote_unavailable");
  }
  // From here the cloud holds the candidate, which changes the answer from "none".
  cloud.move_branch(stores[4]->repository(), candidate.text());
  {
    auto engine = service({3, 4});
    EXPECT_EQ(base(engine, baseline, access()), "snapshot_remote_generation_changed");  // retained under 1
  }
  // Four steps take the cloud from generation 1 to 5, the generation that base() runs under.
  for (int i = 0; i < 4; ++i) cloud.reprovision(true);
  ASSERT_EQ(cloud.generation(), 5u);
  // Checks that the candidate outlived the reprovisioning; without that the last expectation would
  // rest on a false premise.
  ASSERT_TRUE(cloud.retains(candidate.text()));
  auto engine = service({3, 4});
  EXPECT_EQ(base(engine, baseline, access()), "agreed");
}

}  // namespace
}  // namespace orvane::membership_sync::testing
