/*
 * Lists the staging folder, looks each entry's name up in the journal and deletes the entries that
 * have no row. A failed lookup or removal is collected and the sweep goes on to the next entry. A
 * folder that cannot be opened for listing ends it with that one failure.
 */
#include "state/content/staging_sweep.hpp"

#include <system_error>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/content/artifact_folder.hpp"

namespace orvane::persistence::state {
namespace {

namespace fs = std::filesystem;

RecoveryFailure failure(const fs::path& path, const std::string& message) {
  return RecoveryFailure{path.filename().string(), "staging", "", path.string() + ": " + message};
}

// SQLite's failure keeps its own text, which the report shows beside the folder's path.
std::expected<bool, StateError> journal_names(const ManagedStorage& storage, const std::string& name) {
  ORVANE_TRY(held, storage.state_store().persistence_connection());
  ORVANE_TRY(row, journal::find(held->connection(), name));
  return row->has_value();
}

}  // namespace

std::vector<RecoveryFailure> sweep_unjournaled_staging(const ManagedStorage& storage) {
  const fs::path staging = staging_root(storage.content_root());
  std::vector<RecoveryFailure> failures;
  std::error_code error;
  // `symlink_status` does not follow a link, so a link in place of the folder ends the sweep here
  // with nothing deleted, as a missing folder does.
  if (!fs::is_directory(fs::symlink_status(staging, error))) return failures;
  fs::directory_iterator entries(staging, error);
  if (error) return {failure(staging, error.message())};
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    auto named = journal_names(storage, name);
    // A failed lookup is not a missing row: the folder may still belong to a journaled change, so
    // it stays.
    if (!named) {
      failures.push_back(failure(entry.path(), named.error().message()));
      continue;
    }
    if (*named) continue;
    // The modes record is tried even when its folder could not be removed, and each can add its
    // own failure.
    for (const fs::path& leftover : {entry.path(), staged_modes_path(storage.content_root(), name)}) {
      if (auto removed = storage.file_system().remove_tree(leftover); !removed)
        failures.push_back(failure(leftover, removed.error().message()));
    }
  }
  return failures;
}

}  // namespace orvane::persistence::state
