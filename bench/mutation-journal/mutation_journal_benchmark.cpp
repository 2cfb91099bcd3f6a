// Journaled mutations through the state database, and opening an existing database, each beside raw
// SQLite doing the least the same work needs, in the same run.
//   BM_JournaledNoOpMutation: mutation lock, a prepared row, committed, completed (three units
//     of work), lock released: what every journaled change pays before doing anything.
//   BM_PeerSqliteThreeTransactions: the same three transactions on the same table with sqlite3 alone
//     (write-ahead log, full synchronous), statements prepared once.
//   BM_OpenExistingDatabase: ManagedStorage::open_with_process over a database that already
//     holds a library (probe, schema check, read-write open).
//   BM_PeerSqliteOpen: sqlite3 opening the same database read-write and reading its schema version.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane::persistence;

// A benchmark cannot go on without its database, so a failed open ends the whole program. On
// success the storage is moved out of the result to the caller.
state::ManagedStorage open_or_die(const std::filesystem::path& root) {
  auto storage = state::ManagedStorage::open_with_process(root, nullptr);
  if (!storage) std::abort();
  return std::move(*storage);
}

// Moves one journal row from one state to the next in a unit of work of its own, so two calls cost
// two units. The kind has to match the one the row was inserted with.
void advance_or_die(const state::ManagedStorage& storage, const std::string& id, state::JournalState from, state::JournalState to) {
  auto done = storage.state_store().managed_uow([&](orvane::sqlite::Connection& connection) -> std::expected<void, std::string> {
    auto moved = state::journal::advance(connection, id, state::journal_kind::sync_skill, from, to);
    // Two outcomes count as failure: the call itself failing, and a call that worked but reports
    // that nothing was moved.
    if (!moved || !*moved) return std::unexpected(std::string("advance"));
    return {};
  });
  if (!done) std::abort();
}

void BM_JournaledNoOpMutation(benchmark::State& state) {
  // Declared before the storage, so it is destroyed after it and the folder outlives the open
  // database.
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory("orvane-bench-");
  const auto storage = open_or_die(home.path() / "data");
  for (auto _ : state) {
    // The guard lives until the end of the loop body. Taking and releasing the lock are therefore
    // both inside the measured time, and the lock is held across all three units of work.
    auto guard = storage.mutation_coordinator().acquire();
    if (!guard) std::abort();
    // A new id for each iteration, because the finished rows stay in the table and it grows as the
    // benchmark runs.
    const std::string id = orvane::base::uuid_v7();
    // First of the three units. The payload is an empty object, the same text the sqlite3 peer
    // writes.
    auto prepared = storage.state_store().managed_uow([&](orvane::sqlite::Connection& connection) -> std::expected<void, std::string> {
      if (!state::journal::insert_prepared(connection, id, state::journal_kind::sync_skill, "{}")) return std::unexpected(std::string("insert"));
      return {};
    });
    if (!prepared) std::abort();
    advance_or_die(storage, id, state::JournalState::Prepared, state::JournalState::Committed);
    advance_or_die(storage, id, state::JournalState::Committed, state::JournalState::Completed);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time also counts the waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_JournaledNoOpMutation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opens without the create flag, so the database file has to exist already; both callers first
// make it with open_or_die. The caller owns the returned connection and closes it.
sqlite3* open_raw_or_die(const std::filesystem::path& file) {
  sqlite3* database = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, which holds as long as one thread at a time
  // uses the connection.
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    std::abort();
  // The write-ahead mode is stored in the database file, but the synchronous level belongs to the
  // connection and has to be set on each open.
  if (sqlite3_exec(database, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    std::abort();
  return database;
}

// Meant for statements that return no rows: a row would give SQLITE_ROW and abort. The reset makes
// the statement ready for its next use and keeps its bound values.
void step_or_die(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE || sqlite3_reset(statement) != SQLITE_OK) std::abort();
}

// The journal's own table, made by the product, written by sqlite3 alone.
void BM_PeerSqliteThreeTransactions(benchmark::State& state) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory("orvane-bench-");
  (void)open_or_die(home.path() / "data");
  sqlite3* database = open_raw_or_die(home.path() / "data" / "state.sqlite3");
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* advance = nullptr;
  // IMMEDIATE takes the write lock at the start of the transaction instead of at the first write.
  sqlite3_prepare_v2(database, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(database, "COMMIT", -1, &commit, nullptr);
  sqlite3_prepare_v2(database, "INSERT INTO mutations(id, kind, state, payload) VALUES(?1, 'sync_skill', 'prepared', '{}')",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(database, "UPDATE mutations SET state = ?1 WHERE id = ?2 AND kind = 'sync_skill' AND state = ?3",
                     -1, &advance, nullptr);
  // A failed prepare leaves its statement pointer null, so this one test covers all four.
  if (!begin || !commit || !insert || !advance) std::abort();
  for (auto _ : state) {
    // Made inside the timed loop, as in BM_JournaledNoOpMutation, so both sides pay for the id.
    const std::string id = orvane::base::uuid_v7();
    step_or_die(begin);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    step_or_die(insert);
    step_or_die(commit);
    // Two turns, each with a transaction of its own. With the insert above that makes three
    // commits per iteration.
    for (const auto& [from, to] : {std::pair{"prepared", "committed"}, std::pair{"committed", "completed"}}) {
      step_or_die(begin);
      // The state names are string literals that live as long as the program, so SQLite may keep
      // the pointer instead of copying the text.
      sqlite3_bind_text(advance, 1, to, -1, SQLITE_STATIC);
      sqlite3_bind_text(advance, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(advance, 3, from, -1, SQLITE_STATIC);
      step_or_die(advance);
      step_or_die(commit);
    }
  }
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (sqlite3_stmt* statement : {begin, commit, insert, advance}) sqlite3_finalize(statement);
  sqlite3_close(database);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerSqliteThreeTransactions)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The argument is the number of skills stored before timing. Each brings a journal row too, so
// 1000 means 2,000 rows.
void BM_OpenExistingDatabase(benchmark::State& state) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory("orvane-bench-");
  const auto root = home.path() / "data";
  {
    // This storage is gone at the end of the block, before the first timed open.
    const auto storage = open_or_die(root);
    auto filled = storage.state_store().managed_uow([&](orvane::sqlite::Connection& connection) -> std::expected<void, std::string> {
      auto center = connection.prepare(
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES(?1, 'skill', ?2, ?2, 'h')");
      if (!center) return std::unexpected(std::string("prepare"));
      for (int index = 0; index < state.range(0); ++index) {
        // SQLite does not accept new bindings on a statement that has been run and not reset. On
        // the first turn the reset changes nothing.
        center->reset();
        center->bind(1, "c" + std::to_string(index)).bind(2, "skill-" + std::to_string(index));
        if (!center->run()) return std::unexpected(std::string("insert"));
        if (!state::journal::insert_prepared(connection, "m" + std::to_string(index), state::journal_kind::ingest, "{}"))
          return std::unexpected(std::string("journal"));
      }
      return {};
    });
    if (!filled) std::abort();
  }
  for (auto _ : state) {
    // The storage is destroyed at the end of each turn, so its teardown is timed along with the
    // open.
    auto storage = open_or_die(root);
    benchmark::DoNotOptimize(storage);
  }
}
BENCHMARK(BM_OpenExistingDatabase)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSqliteOpen(benchmark::State& state) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory("orvane-bench-");
  (void)open_or_die(home.path() / "data");
  const auto file = home.path() / "data" / "state.sqlite3";
  for (auto _ : state) {
    sqlite3* database = open_raw_or_die(file);
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(database, "PRAGMA user_version", -1, &version, nullptr) != SQLITE_OK ||
        sqlite3_step(version) != SQLITE_ROW)
      std::abort();
    // The column has to be read before the statement is finalized.
    benchmark::DoNotOptimize(sqlite3_column_int(version, 0));
    sqlite3_finalize(version);
    sqlite3_close(database);
  }
}
BENCHMARK(BM_PeerSqliteOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The run over the empty database, with argument 0, has no peer.
int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_JournaledNoOpMutation", "BM_PeerSqliteThreeTransactions"},
                                        {"BM_OpenExistingDatabase/1000", "BM_PeerSqliteOpen"}});
}
