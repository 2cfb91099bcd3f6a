/*
 * Moves an entry aside under a hidden sibling name so that it can later be deleted or put back.
 * prepare records the entry's identity and changes nothing on disk, stage does the rename, and
 * then either finish or rollback ends the step. Each stage tests the identity again, and a state
 * that fits neither side is reported as needing recovery.
 */
#include "entries/step_checks.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/entries/entry_steps.hpp"

namespace orvane::persistence::entry_materialization::backup {

namespace fs = std::filesystem;

EntryResult<EntryBackup> EntryBackup::prepare(const fs::path& entry, std::string_view mutation_id,
                                              std::uint64_t counter) {
  if (!base::is_uuid(mutation_id)) return std::unexpected(invalid_request());
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(fixed_failure("agent_entry_no_parent", agent_entry_no_parent_text));
  // The backup is a sibling of the entry: /h/s/x with counter 3 becomes
  // /h/s/.orvane-<mutation_id>-3-disabled.
  const fs::path backup =
      parent / (".orvane-" + std::string(mutation_id) + "-" + std::to_string(counter) + "-disabled");
  return prepare_at(entry, backup);
}

EntryResult<EntryBackup> EntryBackup::prepare_at(const fs::path& entry, const fs::path& backup) {
  auto taken = replacement::exists(backup);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return std::unexpected(recovery_required());
  auto original = replacement::unix::identity(entry);
  if (!original) return std::unexpected(original.error());
  return EntryBackup{entry, backup, *original};
}

EntryResult<void> EntryBackup::stage() const {
  auto entry_is_original = has_identity(entry, original);
  if (!entry_is_original) return std::unexpected(entry_is_original.error());
  auto backup_taken = replacement::exists(backup);
  if (!backup_taken) return std::unexpected(backup_taken.error());
  if (!*entry_is_original || *backup_taken) return std::unexpected(recovery_required());
  return unix::rename_unoccupied(entry, backup);
}

EntryResult<void> EntryBackup::finish() const { return remove_original(backup, original); }

EntryResult<void> EntryBackup::rollback() const {
  auto backup_identity = present_identity(backup);
  if (!backup_identity) return std::unexpected(backup_identity.error());
  auto entry_identity = present_identity(entry);
  if (!entry_identity) return std::unexpected(entry_identity.error());
  // Original at the entry and no backup means that stage never moved it, or that an earlier
  // rollback already put it back.
  if (!*backup_identity && *entry_identity && **entry_identity == original) return {};
  // The move is undone just when the backup is the original and the entry name is free, so a
  // newcomer at the entry is not overwritten.
  if (*backup_identity && **backup_identity == original && !*entry_identity) {
    return unix::rename_unoccupied(backup, entry);
  }
  return std::unexpected(recovery_required());
}

}  // namespace orvane::persistence::entry_materialization::backup
