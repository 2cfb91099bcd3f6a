#pragma once
// Shared pieces of the persistence tests: a storage over a temporary data directory, direct
// SQL on it, and the helper child process for tests that need a real second process.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/memory_backed_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/recovery.hpp"

extern char** environ;

namespace orvane::persistence::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs SQL on the storage's own connection; fails the test on an SQLite failure.
inline void execute(const state::ManagedStorage& storage, std::string_view sql) {
  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  auto done = held->connection().execute(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

inline std::vector<std::vector<std::string>> query(const state::ManagedStorage& storage, std::string_view sql) {
  std::vector<std::vector<std::string>> rows;
  auto held = storage.state_store().persistence_connection();
  EXPECT_TRUE(held.has_value());
  if (!held) return rows;
  auto statement = held->connection().prepare(sql);
  EXPECT_TRUE(statement.has_value()) << (statement ? "" : std::string(statement.error().message()));
  if (!statement) return rows;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) break;
    std::vector<std::string> columns;
    for (int column = 0; column < statement->column_count(); ++column)
      columns.push_back(statement->column_is_null(column) ? "NULL" : statement->column_text(column));
    rows.push_back(std::move(columns));
  }
  return rows;
}

inline void insert_journal_row(const state::ManagedStorage& storage, std::string_view id, std::string_view kind,
                               std::string_view state, std::string_view payload = "{}") {
  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  auto statement = held->connection().prepare("INSERT INTO mutations(id, kind, state, payload) VALUES(?1, ?2, ?3, ?4)");
  ASSERT_TRUE(statement.has_value());
  statement->bind(1, id).bind(2, kind).bind(3, state).bind(4, payload);
  auto done = statement->run();
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

inline std::string journal_state(const state::ManagedStorage& storage, std::string_view id) {
  auto rows = query(storage, "SELECT state FROM mutations WHERE id = '" + std::string(id) + "'");
  return rows.empty() ? "" : rows.front().front();
}

// What a recovery's report says of a row: the state it says the row reached, "unsettled" for a
// failure, or "" when it does not list the row.
inline std::string reported_state(const state::RecoveryReport& report, std::string_view id) {
  for (const auto& row : report.settled)
    if (row.operation_id == id) return std::string(state::to_string(row.outcome));
  for (const auto& row : report.failures)
    if (row.operation_id == id) return "unsettled";
  return "";
}

// Every row the report lists is in the state the report says (an unsettled one still prepared or
// committed).
inline void expect_report_is_journal(const state::ManagedStorage& storage, const state::RecoveryReport& report) {
  for (const auto& row : report.settled)
    EXPECT_EQ(journal_state(storage, row.operation_id), state::to_string(row.outcome)) << row.kind << " " << row.operation_id;
  for (const auto& row : report.failures) {
    if (row.operation_id.empty()) continue;
    const auto held = journal_state(storage, row.operation_id);
    EXPECT_TRUE(held == "prepared" || held == "committed") << row.kind << " " << row.operation_id << " is " << held;
  }
}

class StorageTest : public ::testing::Test {
protected:
  // Lock waits are short, so that a test of a busy lock does not wait out the programs' limit.
  state::ManagedStorage open_storage(state::StorageOptions options = {.lock_wait_limit = std::chrono::milliseconds(100)}) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr, std::move(options));
    EXPECT_TRUE(storage.has_value()) << (storage ? "" : std::string(storage.error().message()));
    return std::move(*storage);
  }

  // In memory where the machine has it: the fault and crash sweeps remake this folder per step.
  base::TemporaryDirectory home =
      base::testing::temporary_directory("orvane-persistence-", base::memory_backed_folder());
  std::filesystem::path root = home.path() / "data";
};

// The helper program built beside the tests, run as a real second process.
class ChildProcess {
public:
  explicit ChildProcess(std::vector<std::string> arguments) {
    std::vector<std::string> all = {ORVANE_PERSISTENCE_TEST_CHILD};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }

  bool started() const { return pid_ > 0; }

  // The raw wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

  void kill() { ::kill(pid_, SIGKILL); }

private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits (generously, the machine may be loaded) for a file the child writes when ready.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 1200; ++attempt) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace orvane::persistence::testing
