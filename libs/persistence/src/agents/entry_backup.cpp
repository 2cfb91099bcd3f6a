/*
 * Moves an agent's entry aside under a backup name and later either discards it or puts it back.
 * Preparing records both paths and the entry's identity without moving anything; staging does the
 * rename, and then finish or rollback settles it. Each step compares what is on disk with the
 * recorded identity, so an entry replaced in the meantime is not taken for the original.
 */
#include "agents/step_checks.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agents_error.hpp"

namespace orvane::persistence::agents::backup {

namespace fs = std::filesystem;

base::Result<EntryBackup, AgentsError> EntryBackup::prepare(const fs::path& entry, std::string_view mutation_id,
                                                            std::uint64_t counter, const base::FileSystem& files) {
  // The id becomes part of a file name, so anything but a UUID is refused before a path is built.
  if (!base::is_uuid(mutation_id)) return std::unexpected(state::invalid_request());
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(state::fixed_failure("agent_entry_no_parent", state::agent_entry_no_parent_text));
  // The backup is a sibling of the entry, so staging renames within one directory. For entry
  // skills/foo and counter 2 the name is skills/.orvane-<id>-2-disabled.
  const fs::path backup =
      parent / (".orvane-" + std::string(mutation_id) + "-" + std::to_string(counter) + "-disabled");
  return prepare_at(entry, backup, files);
}

base::Result<EntryBackup, AgentsError> EntryBackup::prepare_at(const fs::path& entry, const fs::path& backup,
                                                               const base::FileSystem& files) {
  ORVANE_TRY(taken, state::links::exists(backup, files));
  // Something already at the backup name may be left from an unfinished change, so it is not
  // overwritten.
  if (*taken) return std::unexpected(state::recovery_required());
  ORVANE_TRY(original, state::links::identity(entry, files));
  return EntryBackup{entry, backup, *original};
}

base::Result<void, AgentsError> EntryBackup::stage(const base::FileSystem& files) const {
  // Both facts are checked again because the disk may have changed since the backup was prepared.
  ORVANE_TRY(entry_is_original, has_identity(entry, original, files));
  ORVANE_TRY(backup_taken, state::links::exists(backup, files));
  if (!*entry_is_original || *backup_taken) return std::unexpected(state::recovery_required());
  return state::links::rename_unoccupied(entry, backup, files);
}

base::Result<void, AgentsError> EntryBackup::finish(const base::FileSystem& files) const {
  return remove_original(backup, original, files);
}

base::Result<void, AgentsError> EntryBackup::rollback(const base::FileSystem& files) const {
  ORVANE_TRY(backup_identity, present_identity(backup, files));
  ORVANE_TRY(entry_identity, present_identity(entry, files));
  // The original is still in place or already back, so repeating a rollback succeeds without a
  // change.
  if (!*backup_identity && *entry_identity && **entry_identity == original) return {};
  // The entry's place must be empty: whatever the change put there has to be removed before this
  // call, or the rollback ends in the recovery failure below.
  if (*backup_identity && **backup_identity == original && !*entry_identity) {
    return state::links::rename_unoccupied(backup, entry, files);
  }
  return std::unexpected(state::recovery_required());
}

}  // namespace orvane::persistence::agents::backup
