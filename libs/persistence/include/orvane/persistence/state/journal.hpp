#pragma once
// The mutation journal: the table `mutations` (id, kind, state, payload JSON).
//
// A row is inserted "prepared" before the first irreversible step of a change and moves to
// "committed" (must be finished, never undone) in the same unit of work as the database change
// it records, then to "completed"; or from "prepared" to "rolled_back" when undone. Rows are
// never deleted. The statements here are conveniences for the journaling stores; they run on a
// connection the caller holds (inside its unit of work where atomicity matters).

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state {

enum class JournalState { Prepared, Committed, Completed, RolledBack };

std::string_view to_string(JournalState state);
std::optional<JournalState> parse_journal_state(std::string_view text);

// The fourteen kinds, in the order of the table's check.
namespace journal_kind {
inline constexpr std::string_view ingest = "ingest";
inline constexpr std::string_view remove_managed = "remove_managed";
inline constexpr std::string_view enable_skill = "enable_skill";
inline constexpr std::string_view disable_skill = "disable_skill";
inline constexpr std::string_view repair_skill = "repair_skill";
inline constexpr std::string_view sync_skill = "sync_skill";
inline constexpr std::string_view restore_skill = "restore_skill";
inline constexpr std::string_view remove_skill = "remove_skill";
inline constexpr std::string_view preserve_source_conflict = "preserve_source_conflict";
inline constexpr std::string_view set_skill_applications = "set_skill_applications";
inline constexpr std::string_view configure_subagents = "configure_subagents";
inline constexpr std::string_view resolve_agent_conflict = "resolve_agent_conflict";
inline constexpr std::string_view restore_agent_original = "restore_agent_original";
inline constexpr std::string_view import_account_snapshot = "import_account_snapshot";

inline constexpr std::array<std::string_view, 14> all = {
    ingest, remove_managed, enable_skill, disable_skill, repair_skill, sync_skill, restore_skill,
    remove_skill, preserve_source_conflict, set_skill_applications, configure_subagents,
    resolve_agent_conflict, restore_agent_original, import_account_snapshot};

// No row's kind: the storage issue of a database older than its journal, named by the change it
// lacks (`StateStore::missing_journal_change`).
inline constexpr std::string_view state_database_older = "state_database_older";

bool is_known(std::string_view kind);
// Kinds whose completed rows may still leave clean-up behind (checked by the issue rules).
bool has_completed_cleanup(std::string_view kind);
}  // namespace journal_kind

struct JournalRow {
  std::string id;
  std::string kind;
  std::string state;
  std::string payload;

  friend bool operator==(const JournalRow&, const JournalRow&) = default;
};

// One unfinished journal row as reported to callers (the payload stays inside storage).
struct ManagedStorageIssue {
  std::string operation_id;
  std::string kind;
  std::string state;

  friend bool operator==(const ManagedStorageIssue&, const ManagedStorageIssue&) = default;
};

namespace journal {

// INSERT of a new row in state "prepared".
base::Result<void, sqlite::SqliteFailure> insert_prepared(sqlite::Connection& connection, std::string_view id,
                                                          std::string_view kind, std::string_view payload);
// "UPDATE mutations SET state = ?to WHERE id = ? AND kind = ? AND state = ?from".
// True when the row moved; false when no row had that id, kind and state.
base::Result<bool, sqlite::SqliteFailure> advance(sqlite::Connection& connection, std::string_view id,
                                                  std::string_view kind, JournalState from, JournalState to);
// "UPDATE mutations SET state=?1 WHERE id=?2 AND kind=?3" (recovery's unconditioned move).
base::Result<bool, sqlite::SqliteFailure> set_state(sqlite::Connection& connection, std::string_view id,
                                                    std::string_view kind, JournalState to);
// Replaces the payload of a row of that id and kind (journals that record progress).
base::Result<bool, sqlite::SqliteFailure> update_payload(sqlite::Connection& connection, std::string_view id,
                                                         std::string_view kind, std::string_view payload);
base::Result<std::optional<JournalRow>, sqlite::SqliteFailure> find(sqlite::Connection& connection,
                                                                    std::string_view id);

// The rows the issue rules look at, in id order: prepared "ingest"; prepared or committed rows
// of every other kind; completed rows of the kinds with clean-up.
base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> unsettled_rows(sqlite::Connection& connection);
// The same rows less the completed ones, whose payloads are then never read.
base::Result<std::vector<JournalRow>, sqlite::SqliteFailure> unfinished_rows(sqlite::Connection& connection);

}  // namespace journal
}  // namespace orvane::persistence::state
