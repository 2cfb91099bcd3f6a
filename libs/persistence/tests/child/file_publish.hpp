/*
 * Runs a five-step change that touches both the database and the disk, and repairs it when the
 * process dies between steps. The forward run holds the mutation guard throughout and gives each
 * database step its own unit of work, with the file steps in between. The journal row's payload
 * carries both paths and the content, so the recovery handler can rebuild the change from the row
 * alone. It then decides from the row's state and from which of the two files exists.
 */
#pragma once
// A small journaled change used by the crash tests: it publishes one file and records one row.
// Steps: journal row "prepared" -> staging file written -> record row + "committed" in one unit
// of work -> staging renamed onto the target -> "completed". Its recovery handler undoes a
// prepared row (removes the staging file) and finishes a committed one (publishes the file).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "state/database/journal_handlers.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::testing {

inline constexpr std::string_view file_publish_kind = state::journal_kind::remove_skill;

// The id serves twice: as the key of the journal row and as the agent_id recorded at commit.
struct FilePublish {
  std::string id;
  std::filesystem::path staging;
  std::filesystem::path target;
  std::string content;

  std::string payload() const {
    return nlohmann::json{{"staging", staging.string()}, {"target", target.string()}, {"content", content}}.dump();
  }
  // The id comes from the row itself because the payload leaves it out; a missing key or malformed
  // JSON throws here.
  static FilePublish from_row(const state::JournalRow& row) {
    const auto value = nlohmann::json::parse(row.payload);
    return {row.id, value.at("staging").get<std::string>(), value.at("target").get<std::string>(),
            value.at("content").get<std::string>()};
  }
};

// Runs the change; `after_step(n)` is called after each of the five steps (a crash test kills
// the process there).
inline std::expected<void, std::string> run_file_publish(const state::ManagedStorage& storage, const FilePublish& change,
                                                         const std::function<void(int)>& after_step) {
  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return std::unexpected(std::string(guard.error().message()));
  auto step = [&](auto&& work) {
    return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
      return work(connection);
    });
  };
  // The row goes in before the staging file exists, so a cut during the write still leaves
  // recovery the path to remove.
  ORVANE_TRY_VOID(step([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
    auto done = state::journal::insert_prepared(connection, change.id, file_publish_kind, change.payload());
    if (!done) return std::unexpected(std::string(done.error().message()));
    return {};
  }));
  after_step(1);
  {
    std::ofstream out(change.staging, std::ios::binary | std::ios::trunc);
    out << change.content;
    // Flushing here brings a write error to light before the commit; left to the destructor, it
    // would pass unnoticed.
    if (!out.flush()) return std::unexpected("cannot write " + change.staging.string());
  }
  after_step(2);
  // Insert and advance share one unit of work, so a row still "prepared" means there is no record
  // row to undo.
  ORVANE_TRY_VOID(step([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
    auto insert = connection.prepare("INSERT INTO account_agents(agent_id) VALUES(?1)");
    if (!insert) return std::unexpected(std::string(insert.error().message()));
    insert->bind(1, change.id);
    if (auto done = insert->run(); !done) return std::unexpected(std::string(done.error().message()));
    auto moved = state::journal::advance(connection, change.id, file_publish_kind, state::JournalState::Prepared, state::JournalState::Committed);
    if (!moved || !*moved) return std::unexpected(std::string("journal row did not advance"));
    return {};
  }));
  after_step(3);
  std::error_code error;
  // The rename replaces an existing target in one step; if it fails, the row stays "committed" and
  // the staging file is left for recovery.
  std::filesystem::rename(change.staging, change.target, error);
  if (error) return std::unexpected(error.message());
  after_step(4);
  ORVANE_TRY_VOID(step([&](sqlite::Connection& connection) -> std::expected<void, std::string> {
    auto moved = state::journal::advance(connection, change.id, file_publish_kind, state::JournalState::Committed, state::JournalState::Completed);
    if (!moved || !*moved) return std::unexpected(std::string("journal row did not advance"));
    return {};
  }));
  after_step(5);
  return {};
}

class FilePublishRecovery : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow& row) override {
    const FilePublish change = FilePublish::from_row(row);
    std::error_code error;
    if (row.state == "prepared") {
      // Removing a missing file is not an error, so a cut after step 1, with no staging file yet,
      // rolls back just like one after step 2.
      std::filesystem::remove(change.staging, error);
      if (error) return std::unexpected("cannot remove " + change.staging.string() + ": " + error.message());
      return state::JournalState::RolledBack;
    }
    // A staging file still present means the rename never happened (cut after step 3). After step
    // 4 only the target exists, so nothing is moved and the row is simply completed.
    if (std::filesystem::exists(change.staging)) {
      std::filesystem::rename(change.staging, change.target, error);
      if (error) return std::unexpected("cannot publish " + change.target.string() + ": " + error.message());
    } else if (!std::filesystem::exists(change.target)) {
      return std::unexpected("published file " + change.target.string() + " is missing");
    }
    return state::JournalState::Completed;
  }
};

}  // namespace orvane::persistence::testing
