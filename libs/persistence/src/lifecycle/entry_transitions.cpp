#include "lifecycle/entry_transitions.hpp"

#include <algorithm>
#include <type_traits>

#include "orvane/base/try.hpp"
#include "lifecycle/bound_statements.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/text_results.hpp"
#include "orvane/persistence/state/state_store.hpp"

namespace orvane::persistence::lifecycle::entry_transitions {

namespace fs = std::filesystem;
namespace em = agents;
using content::ContentMutation;

namespace {

std::unexpected<StoreError> recovery_required() {
  return std::unexpected(StoreError(std::string(state::application_recovery_required)));
}

// The link is a redirect to the target, or a real tree equal to it.
base::Result<bool, state::EntryFailure> holds(const fs::path& entry, const fs::path& target,
                                              const base::FileSystem& files) {
  // A failed check is passed on as an error here, not read as false; callers decide what it means
  // for them.
  ORVANE_TRY(links, state::redirect_points_to(entry, target, files));
  if (*links) return true;
  return state::entity_matches(entry, target, files);
}

// The identity step in a transaction of its own.
std::expected<void, LifecycleError> record_identity(const state::ManagedStorage& storage, std::string_view center_id,
                                                const EntryTransition& transition,
                                                const state::EntryIdentity& identity) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) {
    return commit_entry_identity(connection, center_id, transition, identity);
  });
}

std::expected<void, LifecycleError> seeded(std::expected<void, base::Error> result) { return result; }

// Entries that are not controlled are left alone, so a mutation made only of those, or with no
// entries, needs no working folder.
bool moves_links(const ContentMutation& mutation) {
  return std::ranges::any_of(mutation.entries, [](const EntryTransition& transition) { return transition.controlled; });
}

std::expected<void, LifecycleError> roll_back_backup(const state::ManagedStorage& storage, std::string_view operation_id,
                                                 const EntryTransition& transition, std::size_t index) {
  const auto& files = storage.file_system();
  const fs::path backup = support::entry_backup(storage, operation_id, index);
  // No backup means there is nothing to move back. The final rename takes the backup away, so a
  // repeated rollback ends here too.
  if (!support::backup_exists(backup, files)) return {};
  // The entry is removed only when it is shown to hold the new target. If the check says no or
  // fails, the entry stays, and the occupied test below then stops with recovery required instead
  // of renaming over it.
  if (auto ours = holds(transition.entry_path, transition.new_target, files); ours && *ours) {
    ORVANE_TRY_VOID(as_text(state::links::remove_entity(transition.entry_path, files)));
  }
  ORVANE_TRY(occupied, as_text(state::links::exists(transition.entry_path, files)));
  if (*occupied) return recovery_required();
  return as_text(state::links::rename_unoccupied(backup, transition.entry_path, files));
}

}  // namespace

std::expected<std::vector<EntryTransition>, LifecycleError> read_entry_transitions(const state::ManagedStorage& storage,
                                                                               std::string_view center_id,
                                                                               const fs::path& old_target,
                                                                               const fs::path& new_target) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(statement, bound_statements::Sql::prepare(held->connection(),
      "SELECT agent_id, entry_path, expected_target_path, entry_identity_json FROM managed_entries"
      " WHERE center_id = ?1 ORDER BY agent_id"));
  statement->bind(1, center_id);
  std::vector<ManagedEntryRow> rows;
  while (true) {
    ORVANE_TRY(row, bound_statements::Sql::step(*statement));
    if (!*row) break;
    // Columns count from 0 and follow the SELECT's order, while the bound parameter above counts
    // from 1. A NULL identity stays nullopt, so the seed can tell it from a recorded one.
    rows.push_back(ManagedEntryRow{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                                   statement->column_optional_text(3)});
  }
  // Observed while the connection is still held, so no application change slips in between.
  return as_text(seed_entry_transitions(old_target, new_target, rows, storage.file_system()));
}

std::expected<void, LifecycleError> apply_entry_transitions_with(const state::ManagedStorage& storage, std::string_view operation_id,
                                                             ContentMutation& mutation, const JournalWriter& writer,
                                                             const StepObserver& observe) {
  const auto& files = storage.file_system();
  // A fresh copy of the new content for the links to point at, whatever a folder left there held.
  if (moves_links(mutation))
    ORVANE_TRY_VOID(seeded(state::working_folders::reseed(storage, mutation.center.id, mutation.new_artifact_hash)));
  for (auto& transition : mutation.entries) {
    if (!transition.controlled) continue;
    // A controlled transition must arrive with its replacement already prepared; this function
    // does not make one.
    if (!transition.replacement) return recovery_required();
    // The result is kept and looked at only after the journal write. If both fail, the caller gets
    // the writer's error.
    auto staged = transition.replacement->stage(files);
    // The writer runs whatever the stage did: the row must hold every identity staged so far.
    ORVANE_TRY_VOID(writer(storage, operation_id, mutation));
    if (observe) observe("payload");
    ORVANE_TRY_VOID(as_text(std::move(staged)));
  }
  // Starts only when the staging pass has succeeded for all controlled entries. With three of them
  // and a failed stage at the second, the writer has run twice and no entry has been swapped.
  for (const auto& transition : mutation.entries) {
    if (!transition.controlled) continue;
    if (!transition.replacement) return recovery_required();
    ORVANE_TRY_VOID(as_text(transition.replacement->apply(files)));
    if (observe) observe("swap");
  }
  return {};
}

std::expected<void, LifecycleError> rollback_entry_transitions_with_cleanup(const state::ManagedStorage& storage,
                                                                        std::string_view operation_id,
                                                                        const ContentMutation& mutation, bool cleanup) {
  // The test comes before the decrement, so three entries are visited as 2, 1, 0 and an empty list
  // is not entered, although the index is unsigned. The first failure returns at once: if entry 1
  // fails, entry 0 is not rolled back and the staging folder stays.
  for (std::size_t index = mutation.entries.size(); index-- > 0;) {
    const auto& transition = mutation.entries[index];
    // The replacement decides here, not the controlled flag; an entry without one is judged by
    // whether its backup exists.
    if (transition.replacement) {
      ORVANE_TRY_VOID(as_text(transition.replacement->rollback(storage.file_system())));
    } else {
      ORVANE_TRY_VOID(roll_back_backup(storage, operation_id, transition, index));
    }
  }
  // The rows still name the old folder: the new one is nobody's.
  ORVANE_TRY_VOID(seeded(state::working_folders::prune(storage, mutation.center.id)));
  if (cleanup) return support::remove_entry_staging(storage, operation_id);
  return {};
}

std::expected<void, LifecycleError> complete_replacement(const state::ManagedStorage& storage, std::string_view operation_id,
                                                     ContentMutation& mutation, std::size_t index,
                                                     const JournalWriter& writer) {
  auto& transition = mutation.entries[index];
  if (!transition.replacement) return recovery_required();
  auto& replacement = *transition.replacement;
  const auto& files = storage.file_system();
  // A stage recorded by an earlier run is not repeated. When staging is needed, the mutation is
  // written before the result is checked, as in the staging pass of apply_entry_transitions_with.
  if (!replacement.staged) {
    auto staged = replacement.stage(files);
    ORVANE_TRY_VOID(writer(storage, operation_id, mutation));
    ORVANE_TRY_VOID(as_text(std::move(staged)));
  }
  ORVANE_TRY_VOID(as_text(replacement.recover_committed(files)));
  // The staged identity is what the row will get, so it must still be there after the recovery
  // step.
  if (!replacement.staged) return recovery_required();
  // Comes last, so that the database gets the new identity only once the replacement has been
  // carried through. After an earlier failure the row keeps what it had and the call can be made
  // again.
  return record_identity(storage, mutation.center.id, transition, *replacement.staged);
}

std::expected<void, LifecycleError> complete_content_links_with(const state::ManagedStorage& storage, std::string_view operation_id,
                                                            ContentMutation& mutation, const JournalWriter& writer) {
  const auto& files = storage.file_system();
  if (moves_links(mutation))
    ORVANE_TRY_VOID(seeded(state::working_folders::seed(storage, mutation.center.id, mutation.new_artifact_hash)));
  for (std::size_t index = 0; index < mutation.entries.size(); ++index) {
    auto& transition = mutation.entries[index];
    if (!transition.controlled) continue;
    // A replacement in the mutation means the move was already prepared, so it is resumed instead
    // of judging the entry afresh.
    if (transition.replacement) {
      ORVANE_TRY_VOID(complete_replacement(storage, operation_id, mutation, index, writer));
      continue;
    }
    ORVANE_TRY(current, as_text(state::redirect_points_to(transition.entry_path, transition.new_target, files)));
    if (*current) continue;
    ORVANE_TRY(present, as_text(state::links::exists(transition.entry_path, files)));
    if (*present) {
      // A link to the new target was ruled out above, so only an equal copy is left to test for.
      // The old target may be held either way, which is why that check uses holds. An entry that
      // fits neither is left as it is and reported as occupied.
      ORVANE_TRY(new_copy, as_text(state::entity_matches(transition.entry_path, transition.new_target, files)));
      ORVANE_TRY(old_copy, as_text(holds(transition.entry_path, transition.old_target, files)));
      if (!*new_copy && !*old_copy) return std::unexpected(std::string(occupied_text));
      ORVANE_TRY(prepared, as_text(em::Replacement::prepare(transition.entry_path, transition.new_target, operation_id,
                                                            index, files)));
      // Stored and journaled before any staging: a run that stops after the write finds the
      // replacement and takes the branch above.
      transition.replacement = std::move(*prepared);
      ORVANE_TRY_VOID(writer(storage, operation_id, mutation));
      ORVANE_TRY_VOID(complete_replacement(storage, operation_id, mutation, index, writer));
      continue;
    }
    // Nothing there: the link is made afresh (its parent folders too) and its identity recorded.
    ORVANE_TRY_VOID(as_text(state::create_directory_link(transition.new_target, transition.entry_path, files)));
    ORVANE_TRY(identity, as_text(state::links::identity(transition.entry_path, files)));
    ORVANE_TRY_VOID(record_identity(storage, mutation.center.id, transition, *identity));
  }
  return {};
}

std::expected<void, LifecycleError> cleanup_anchors(const ContentMutation& mutation, const base::FileSystem& files) {
  for (const auto& transition : mutation.entries) {
    // Entries that never got a replacement have no anchor to clean. The first failure ends the
    // loop, leaving later anchors in place.
    if (transition.replacement) ORVANE_TRY_VOID(as_text(transition.replacement->cleanup_anchor(files)));
  }
  return {};
}

std::expected<bool, LifecycleError> pending_cleanup(std::string_view payload, const base::FileSystem& files) {
  ORVANE_TRY(mutation, content::parse_content_mutation(payload));
  for (const auto& transition : mutation->entries) {
    if (!transition.replacement) continue;
    const auto& replacement = *transition.replacement;
    // One name is tested per replacement: with old_staging set, the anchor is not looked at; with
    // neither set, the entry counts as having nothing pending.
    const auto& tested = replacement.old_staging ? replacement.old_staging : replacement.anchor;
    if (!tested) continue;
    // A check that fails makes the call fail, so false means that none of the tested names was
    // found.
    ORVANE_TRY(present, as_text(state::links::exists(*tested, files)));
    if (*present) return true;
  }
  return false;
}

std::expected<void, LifecycleError> save_recovery_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                       const ContentMutation& mutation) {
  // The signature fits JournalWriter, so this function can be passed as the writer to the
  // completing functions above.
  return content_database::update_committed(storage, operation_id, mutation);
}

}  // namespace orvane::persistence::lifecycle::entry_transitions
