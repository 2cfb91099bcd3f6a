/*
 * Computes where an operation's entry backups lie on disk, reads journal rows and single text
 * columns from the state database, and turns paths, clock time and stored JSON into checked
 * values. The path functions build on each other: a backup's path extends its operation's staging
 * folder, which is also the folder that gets deleted. The database readers take the store's
 * connection or are handed one, step a prepared statement until no row is left, and pass on the
 * first failure instead of a partial result.
 */
#include "lifecycle/support.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "lifecycle/bound_statements.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/entry_failure.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "state/database/repeated_request.hpp"

namespace orvane::persistence::lifecycle::support {

namespace fs = std::filesystem;

fs::path entry_staging(const state::ManagedStorage& storage, std::string_view operation_id) {
  return storage.content_root() / ".entries" / std::string(operation_id);
}

// Backups lie directly inside the staging folder, so remove_entry_staging deletes them all:
// anything to be restored must be moved out first. Index 2 of operation "op1" ends in
// ".entries/op1/2".
fs::path entry_backup(const state::ManagedStorage& storage, std::string_view operation_id, std::uint64_t index) {
  return entry_staging(storage, operation_id) / std::to_string(index);
}

bool backup_exists(const fs::path& path, const base::FileSystem& files) {
  // For a link whose target is gone, the first call fails and the second, which examines the link
  // itself, succeeds.
  return files.fstatat(AT_FDCWD, path, 0) || files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
}

std::expected<void, LifecycleError> remove_entry_staging(const state::ManagedStorage& storage, std::string_view operation_id) {
  const auto& files = storage.file_system();
  const fs::path folder = entry_staging(storage, operation_id);
  // Makes a repeated clean-up succeed once an earlier run has removed the folder.
  if (!files.fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW)) return {};
  return state::system_text_result(files.remove_tree(folder));
}

std::expected<std::vector<MutationRecord>, LifecycleError> mutation_records(const state::ManagedStorage& storage) {
  ORVANE_TRY(held, storage.state_store().connection());
  // The kind filter applies to both state branches: a completed "sync_skill" row is returned, a
  // completed "remove_skill" row is not, and a "rolled_back" row matches neither branch. The
  // selected columns must keep the field order of MutationRecord, which is filled by position
  // below.
  ORVANE_TRY(statement, bound_statements::Sql::prepare(held->connection(),
      "SELECT id, kind, state, payload FROM mutations WHERE kind IN ('sync_skill', 'restore_skill', "
      "'remove_skill', 'preserve_source_conflict', 'resolve_agent_conflict', 'restore_agent_original') "
      "AND (state IN ('prepared', 'committed') OR (kind NOT IN ('remove_skill') AND state = 'completed')) "
      "ORDER BY id"));
  std::vector<MutationRecord> records;
  for (;;) {
    ORVANE_TRY(row, bound_statements::Sql::step(*statement));
    if (!*row) break;
    records.push_back(MutationRecord{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                                     statement->column_text(3)});
  }
  return records;
}

std::int64_t unix_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The cast truncates toward zero, so 1.9 seconds gives 1.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::expected<std::string, LifecycleError> path_string(const fs::path& path) {
  if (!base::is_valid_utf8(path.native())) {
    return std::unexpected(std::string("path is not valid UTF-8"));
  }
  return path.native();
}

std::expected<std::optional<std::string>, LifecycleError> completed_request(const state::ManagedStorage& storage,
                                                                        std::string_view kind,
                                                                        std::string_view request_id,
                                                                        std::string_view fingerprint,
                                                                        const PayloadFingerprint& fingerprint_of) {
  std::optional<state::JournalRow> found;
  {
    // The row is moved out so that `held` ends with this block, before the caller's fingerprint
    // function runs.
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(row, state::journal::find(held->connection(), request_id));
    found = std::move(*row);
  }
  return state::completed_request<StoreError>(found, kind, fingerprint, fingerprint_of);
}

std::expected<std::vector<std::string>, LifecycleError> strings(sqlite::Connection& connection, std::string_view sql,
                                                            std::string_view parameter) {
  ORVANE_TRY(statement, bound_statements::Sql::prepare(connection, sql));
  statement->bind(1, parameter);
  std::vector<std::string> values;
  // No matching row gives an empty list; a failed step discards the values read so far.
  for (;;) {
    ORVANE_TRY(row, bound_statements::Sql::step(*statement));
    if (!*row) return values;
    values.push_back(statement->column_text(0));
  }
}

std::expected<nlohmann::json, LifecycleError> parse_json(std::string_view text) {
  auto parsed = base::strict_json(text);
  // The parser's own error is dropped for this fixed text.
  if (!parsed) return std::unexpected(std::string("stored JSON column could not be read"));
  return std::move(*parsed);
}

}  // namespace orvane::persistence::lifecycle::support
