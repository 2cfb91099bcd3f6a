/*
 * Creates a directory link in two phases: stage builds it under a hidden sibling name and records
 * its identity, then publish gives the same link its final name as a hard link. Both names exist
 * until cleanup_staging drops the first. The recorded identity lets recovery and rollback tell
 * this link from one that somebody else made at the same path.
 */
#include "entries/step_checks.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/entries/entry_steps.hpp"

namespace orvane::persistence::entry_materialization::creation {

namespace fs = std::filesystem;

EntryResult<EntryCreation> EntryCreation::prepare(const fs::path& entry, const fs::path& target,
                                                  std::string_view mutation_id, std::uint64_t counter) {
  if (!base::is_uuid(mutation_id)) return std::unexpected(invalid_request());
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(fixed_failure("agent_entry_no_parent", agent_entry_no_parent_text));
  const fs::path staging =
      parent / (".orvane-" + std::string(mutation_id) + "-" + std::to_string(counter) + "-created");
  // Both names must be free before the step is recorded, so that whatever appears there later can
  // be checked against the staged identity.
  for (const fs::path* name : {&entry, &staging}) {
    ORVANE_TRY(taken, replacement::exists(*name));
    if (*taken) return std::unexpected(recovery_required());
  }
  return EntryCreation{entry, target, staging, std::nullopt, false};
}

EntryResult<void> EntryCreation::stage() {
  // The flag lets stage run while the entry is still occupied. publish demands a free entry either
  // way, so the occupant has to be moved away in between.
  if (!allow_occupied_before_publication) {
    ORVANE_TRY(entry_taken, replacement::exists(entry));
    if (*entry_taken) return std::unexpected(recovery_required());
  }
  ORVANE_TRY(staging_taken, replacement::exists(staging));
  if (*staging_taken) return std::unexpected(recovery_required());
  ORVANE_TRY_VOID(create_directory_link(target, staging));
  ORVANE_TRY(identity, replacement::unix::identity(staging));
  // The link already exists when its identity is read; should that read fail, staged stays unset
  // although the staging name is taken.
  staged = *identity;
  return {};
}

EntryResult<void> EntryCreation::publish() const {
  ORVANE_TRY(staged_ok, staged_link_test(staging, target, staged));
  ORVANE_TRY(entry_taken, replacement::exists(entry));
  if (!*staged_ok || *entry_taken) return std::unexpected(recovery_required());
  // linkat refuses an occupied name, so an entry that appears after the check above is kept.
  return replacement::unix::link_identity(staging, entry);
}

EntryResult<bool> EntryCreation::matches(const fs::path& path) const {
  ORVANE_TRY(present, replacement::exists(path));
  if (!*present) return false;
  return staged_link_test(path, target, staged);
}

EntryResult<void> EntryCreation::cleanup_staging() const { return remove_own_link(staging, target, staged); }

EntryResult<void> EntryCreation::recover_committed() const {
  ORVANE_TRY(published, staged_link_test(entry, target, staged));
  // Finding the published link first makes recovery repeatable, even after the staging name is
  // gone.
  if (*published) return {};
  ORVANE_TRY(entry_taken, replacement::exists(entry));
  if (*entry_taken) return std::unexpected(recovery_required());
  return publish();
}

EntryResult<void> EntryCreation::rollback() const {
  ORVANE_TRY(entry_taken, replacement::exists(entry));
  if (*entry_taken) {
    ORVANE_TRY(published, staged_link_test(entry, target, staged));
    // An occupant that isn't the staged link stops the rollback before anything is removed,
    // staging included.
    if (!*published) return std::unexpected(recovery_required());
    ORVANE_TRY_VOID(entry_materialization::unix::remove_entity(entry));
  }
  return cleanup_staging();
}

}  // namespace orvane::persistence::entry_materialization::creation
