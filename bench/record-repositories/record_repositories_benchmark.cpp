// Costs of the record repositories on a real state database: storing a refreshed source with
// its candidates, reading the discovery picture back, saving an operation record, and one
// managed removal committed and undone.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane;

// Opens the storage in a "data" folder below the given directory, which the caller has to keep
// alive for as long as the storage is used.
persistence::state::ManagedStorage open(const base::TemporaryDirectory& directory) {
  return std::move(*persistence::state::ManagedStorage::open_with_process(directory.path() / "data", nullptr));
}

// Builds the same source for the same count on each call. Item 7, for example, has the id
// "item-7", the path "skills/item-7" and the content hash "v2-item-7".
sources::SourceProjection source_with(std::int64_t items) {
  sources::SourceProjection source;
  source.id = "s1";
  source.provider_id = "local-directory";
  source.provider_key = "/home/u/skills";
  source.name = "Skills";
  source.locator = "/home/u/skills";
  source.revision = "r1";
  // Set explicitly because a default nlohmann value is null, not an empty object.
  source.provider_state = nlohmann::json::object();
  source.metadata = nlohmann::json::object();
  for (std::int64_t index = 0; index < items; ++index) {
    const std::string id = "item-" + std::to_string(index);
    // Designated initializers have to follow the order in which the struct declares its members.
    source.items.push_back(sources::ProjectionItem{.id = id,
                                                   .name = "Skill " + id,
                                                   .relative_path = "skills/" + id,
                                                   .description = "Does " + id,
                                                   .content_hash = "v2-" + id,
                                                   .read_token = nlohmann::json{{"path", id}}});
  }
  return source;
}

// The source is built once before the loop, so each iteration stores the same id with the same
// items over the previous ones. After the first turn this measures a refresh of existing rows, not
// a first insert.
void RefreshSource(benchmark::State& state) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-");
  persistence::state::discovery_repository::DiscoveryStore store(open(directory));
  const auto source = source_with(state.range(0));
  for (auto _ : state) {
    auto done = store.replace_sources({source}, {});
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
  // Counts candidates, not refreshes: with argument 1000 each iteration adds 1,000 items to the
  // rate.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Without UseRealTime the rate is worked out from CPU time, so time spent waiting for the disk
// does not lower it.
BENCHMARK(RefreshSource)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The store is filled once, untimed, and the loop then just reads, so each snapshot covers the
// same records.
void ReadSnapshot(benchmark::State& state) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-");
  persistence::state::discovery_repository::DiscoveryStore store(open(directory));
  (void)store.replace_sources({source_with(state.range(0))}, {});
  for (auto _ : state) {
    auto snapshot = store.snapshot();
    if (!snapshot) state.SkipWithError(snapshot.error().message().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadSnapshot)->Arg(1000)->Unit(benchmark::kMillisecond);

// The operation is set up once and changes just its id between saves.
void SaveOperation(benchmark::State& state) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-");
  persistence::state::source_operations::SourceOperationStore store(open(directory));
  sources::SourceOperation operation;
  operation.source_scope.provider_id = "local-directory";
  operation.targets = {"/home/u/skills"};
  // Gives each iteration an id not used before in this database: op-0, op-1 and so on. Restarting
  // at 0 when the function is called again does no harm, because each call has a new directory.
  std::int64_t next = 0;
  for (auto _ : state) {
    operation.id = "op-" + std::to_string(next++);
    auto done = store.save_source_operation(operation);
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
}
BENCHMARK(SaveOperation)->Unit(benchmark::kMicrosecond);

// Takes in one skill untimed, then removes it and undoes the removal in each iteration. The undo
// has to bring the skill back, since the next turn removes the same one.
void RemovalCommitAndUndo(benchmark::State& state) {
  base::TemporaryDirectory directory = base::testing::temporary_directory("orvane-bench-");
  auto storage = open(directory);
  // This store and the library below are built on the same storage, so the source is in place
  // before the skill that names one of its items is taken in.
  persistence::state::discovery_repository::DiscoveryStore discovery(storage);
  (void)discovery.replace_sources({source_with(1)}, {});
  persistence::lifecycle::library::LibraryRepositoryStore library(storage, nullptr);
  persistence::lifecycle::library::PreparedIngest ingest;
  ingest.operation_id = "ingest";
  // The origin has to be "item-0", the one item that source_with(1) creates.
  ingest.center = {.id = "c1", .name = "Skill", .artifact_hash = "v2-a", .origin_item_id = "item-0"};
  ingest.origin_item_id = "item-0";
  (void)library.prepare(ingest);
  (void)library.commit("ingest");
  std::int64_t next = 0;
  for (auto _ : state) {
    persistence::lifecycle::library::PreparedRemoval removal;
    // Each removal gets an operation id of its own, as its record is written under that id.
    removal.operation_id = "rm-" + std::to_string(next++);
    removal.item_id = "item-0";
    removal.center = ingest.center;
    // The tests short-circuit, so each step runs only if the one before it succeeded: prepare,
    // commit, then roll back the committed removal.
    if (!library.prepare_removal(removal) || !library.commit_removal(removal.operation_id) ||
        !library.rollback_removal(removal.operation_id))
      state.SkipWithError("removal failed");
  }
}
BENCHMARK(RemovalCommitAndUndo)->Unit(benchmark::kMicrosecond);

}  // namespace

// The empty list means that nothing here is compared with a peer.
int main(int argc, char** argv) { return orvane::bench::run_with_peers(argc, argv, {}); }
