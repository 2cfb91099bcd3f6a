// Journaled mutations through the state database, and opening an existing database.
//   BM_JournaledNoOpMutation: mutation lock, a prepared row, committed, completed (three units
//     of work), lock released: what every journaled change pays before doing anything.
//   BM_OpenExistingDatabase: ManagedStorage::open_with_process over a database that already
//     holds a library (probe, schema check, read-write open).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "orvane/base/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/mutation/journal.hpp"
#include "orvane/persistence/storage/managed_storage.hpp"

namespace {

using namespace orvane::persistence;

ManagedStorage open_or_die(const std::filesystem::path& root) {
  auto storage = ManagedStorage::open_with_process(root, nullptr);
  if (!storage) std::abort();
  return std::move(*storage);
}

void advance_or_die(const ManagedStorage& storage, const std::string& id, JournalState from, JournalState to) {
  auto done = storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
    auto moved = journal::advance(connection, id, journal_kind::sync_skill, from, to);
    if (!moved || !*moved) return std::unexpected(std::string("advance"));
    return {};
  });
  if (!done) std::abort();
}

void BM_JournaledNoOpMutation(benchmark::State& state) {
  orvane::base::TemporaryDirectory home("orvane-bench-");
  const auto storage = open_or_die(home.path() / "data");
  for (auto _ : state) {
    auto guard = storage.mutation_coordinator().acquire();
    if (!guard) std::abort();
    const std::string id = orvane::base::uuid_v7();
    auto prepared = storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
      if (!journal::insert_prepared(connection, id, journal_kind::sync_skill, "{}")) return std::unexpected(std::string("insert"));
      return {};
    });
    if (!prepared) std::abort();
    advance_or_die(storage, id, JournalState::Prepared, JournalState::Committed);
    advance_or_die(storage, id, JournalState::Committed, JournalState::Completed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournaledNoOpMutation)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpenExistingDatabase(benchmark::State& state) {
  orvane::base::TemporaryDirectory home("orvane-bench-");
  const auto root = home.path() / "data";
  {
    const auto storage = open_or_die(root);
    auto filled = storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
      auto center = connection.prepare(
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES(?1, 'skill', ?2, ?2, 'h')");
      if (!center) return std::unexpected(std::string("prepare"));
      for (int index = 0; index < state.range(0); ++index) {
        center->reset();
        center->bind(1, "c" + std::to_string(index)).bind(2, "skill-" + std::to_string(index));
        if (!center->run()) return std::unexpected(std::string("insert"));
        if (!journal::insert_prepared(connection, "m" + std::to_string(index), journal_kind::ingest, "{}"))
          return std::unexpected(std::string("journal"));
      }
      return {};
    });
    if (!filled) std::abort();
  }
  for (auto _ : state) {
    auto storage = open_or_die(root);
    benchmark::DoNotOptimize(storage);
  }
}
BENCHMARK(BM_OpenExistingDatabase)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
