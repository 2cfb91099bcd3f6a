/*
 * Gives a saved agent original back as one journaled change, either to the agent's entry path,
 * where a managed link stands, or to an export folder. `commit` validates under the mutation lock
 * and inserts a "prepared" row; `apply` then stages the folder beside its target and moves it in,
 * `commit_step` writes the catalog rows together with "committed", and `complete` clears the
 * leftovers. The `Restore` value ties these steps together: it is the row's payload, saved again
 * before a move that depends on it, so `recover` can work from the row alone. A failure before
 * "committed" is undone in reverse order; after it, work only goes forward.
 */
#include "lifecycle/agent_original_restore_steps.hpp"
#include "orvane/persistence/lifecycle/recovery_registration.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include "agents/step_checks.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/text_results.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/path_json.hpp"
#include "orvane/base/try.hpp"
#include "agents/agent_root.hpp"
#include "agents/directory_readers.hpp"
#include "agents/application_rows.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "lifecycle/content_database.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/records/center_rows.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::lifecycle::agent_original_restore {

namespace fs = std::filesystem;
namespace port = catalog::port;
using agents::EntryBackup;
using state::EntryIdentity;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view record_name = "struct Restore";
// Used where the request no longer fits the catalog, the saved original or the entry.
// `recovery_required` is for disk or journal state that does not match what the restore recorded
// or expects.
constexpr std::string_view stale = "agent_conflict_stale";
constexpr std::string_view recovery_required = state::application_recovery_required_code;

// An export moves no managed link aside and writes no application row, so this test decides which
// of those steps run.
bool is_export(const Restore& restore) { return restore.request.is_export(); }

using base::json_fields::present_field;

std::string missing(std::string_view key) { return base::json_fields::FieldTexts{record_name}.missing(key); }

// --- database steps ---------------------------------------------------------------------------

std::expected<void, LifecycleError> save(const state::ManagedStorage& storage, const Restore& restore, bool insert) {
  // Serialized before the unit of work opens, so a payload that cannot be written fails without
  // reaching the database.
  ORVANE_TRY(payload, serialize(restore));
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    // Both statements number their parameters alike, so one line of binds serves either. The
    // update names 'prepared', so a row that has moved on keeps its payload.
    ORVANE_TRY(statement, connection.prepare(
        insert ? "INSERT INTO mutations(id, kind, state, payload) VALUES (?1, ?2, 'prepared', ?3)"
               : "UPDATE mutations SET payload = ?3 WHERE id = ?1 AND kind = ?2 AND state = 'prepared'"));
    statement->bind(1, restore.request.request_id).bind(2, kind).bind(3, *payload);
    ORVANE_TRY_VOID(statement->run());
    // No updated row means the journal entry is gone or no longer prepared. Going on would change
    // the disk with no record to undo it from.
    if (!insert && connection.changes() != 1) return failed(recovery_required);
    return {};
  });
}

std::expected<void, LifecycleError> set_state(const state::ManagedStorage& storage, std::string_view id, std::string_view state) {
  return content_database::set_state(storage, id, state);
}

// The application row, the removal of the saved original's row and "committed" share one unit of
// work. `recover` relies on this: it reads a prepared row as "undo the disk" and a committed one
// as "keep it".
std::expected<void, LifecycleError> commit_step(const state::ManagedStorage& storage, const Restore& restore) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    const auto& request = restore.request;
    // `apply` took the managed link away from the entry path, so the application is recorded with
    // a disable plan. An export leaves the link where it is and skips this.
    if (!is_export(restore)) {
      ORVANE_TRY(name, as_text(agents::entry_name(request.entry)));
      const agents::ApplicationMutation application{request.center.id,       request.entry.agent_id,
                                                          *name,                   request.entry.entry_path,
                                                          request.entry.target_path, request.center.artifact_hash,
                                                          true,                    std::nullopt};
      ORVANE_TRY_VOID(as_text(
          agents::write_application(connection, application, agent_applications::ApplicationPlan::disable(true))));
    }
    ORVANE_TRY(deleted, connection.prepare("DELETE FROM agent_original_contents WHERE id = ?1"));
    deleted->bind(1, request.original_id);
    ORVANE_TRY_VOID(deleted->run());
    // Zero deleted rows means the original is no longer on record. Failing here sends `commit`
    // into its rollback.
    if (connection.changes() != 1) return failed(stale);
    ORVANE_TRY(committed, connection.prepare("UPDATE mutations SET state = 'committed' WHERE id = ?1"));
    committed->bind(1, request.request_id);
    ORVANE_TRY_VOID(committed->run());
    return {};
  });
}

// --- file steps -------------------------------------------------------------------------------

fs::path staged_folder(const Restore& restore) {
  // Must name the place where `FileArtifactStore::stage` puts the bundle, since publication takes
  // the folder from here: for request id R that is `<staging_root>/.staging/R`.
  return restore.staging_root / ".staging" / restore.request.request_id;
}

// Looks at what surrounds the target, not at the target itself: the parent folder for an export,
// the agent root otherwise.
std::expected<void, LifecycleError> check_surroundings(const Restore& restore) {
  if (is_export(restore)) return agent_original_export::validate_parent(restore.request);
  return as_text(agents::agent_root::validate_agent_root(restore.request.entry.home_path,
                                                              restore.request.entry.root_path));
}

// Runs twice: in `commit` before the row exists, and in `apply` once the copy is staged.
std::expected<void, LifecycleError> validate_request(const state::ManagedStorage& storage, const Restore& restore) {
  if (is_export(restore)) return agent_original_export::validate(storage, restore.request, restore.original);
  return validate(storage, restore.request, restore.original);
}

// The target is the published folder with the original's content.
std::expected<void, LifecycleError> verify_restored(const Restore& restore) {
  // Identity and content are both needed. Identity alone would accept a folder edited in place;
  // the hash alone would accept another folder holding equal files.
  ORVANE_TRY_VOID(check_surroundings(restore));
  if (!restore.publication) return failed(recovery_required);
  ORVANE_TRY(identity, as_text(state::links::identity(restore.target())));
  if (*identity != restore.publication->original) return failed(recovery_required);
  ORVANE_TRY(bundle, as_text(agents::skill_directory_files(restore.target(), restore.original.name)));
  // An absent bundle counts as a mismatch and is tested before its hash is read.
  if (!*bundle || (*bundle)->content_hash() != restore.original.content_hash) return failed(recovery_required);
  return {};
}

// A stop between creating the staging root and recording its identity leaves a folder with no
// identity to prove it ours. Nothing is staged before the identity is recorded, so it is
// recognised by this request's own name and taken away only while it is an empty directory;
// anything else under that name is left for the user.
std::expected<void, LifecycleError> remove_unrecorded_staging(const base::FileSystem& files, const Restore& restore) {
  const auto refused = [&] {
    return failed(std::string(recovery_required) + ": " + restore.staging_root.string() +
                  " is not the empty staging folder this restore made");
  };
  // The path comes from the journal payload, so its last part is compared with the name rebuilt
  // from the request id before anything is removed.
  if (restore.staging_root.filename() != ".orvane-restore-" + restore.request.request_id) return refused();
  // With AT_REMOVEDIR the call acts like rmdir: the system itself refuses a file or a folder with
  // content, so there is no gap between checking for emptiness and removing. ENOENT counts as
  // done.
  if (auto removed = files.unlinkat(AT_FDCWD, restore.staging_root, AT_REMOVEDIR);
      !removed && removed.error().value() != ENOENT)
    return refused();
  return {};
}

std::expected<void, LifecycleError> cleanup_staging(const state::ManagedStorage& storage, const Restore& restore) {
  const auto& files = storage.file_system();
  // A missing staging root is success, which lets rollback, completion and recovery repeat this
  // step after a cut.
  ORVANE_TRY(identity, as_text(agents::present_identity(restore.staging_root, files)));
  if (!*identity) return {};
  if (!restore.staging_identity) return remove_unrecorded_staging(files, restore);
  // Guards the recursive delete below: a different folder that has since taken this name is left
  // alone.
  if (**identity != *restore.staging_identity) return failed(recovery_required);
  return state::system_text_result(files.remove_tree(restore.staging_root));
}

// `restore` is taken by non-const reference because the caller's rollback needs the staging
// identity and the publication filled in here, even when a later step fails.
std::expected<void, LifecycleError> apply(const state::ManagedStorage& storage, Restore& restore,
                                      const content_contracts::FileContentBundle& bundle, const StepObserver& observe) {
  const auto& files = storage.file_system();
  // mkdirat fails when the name already exists, so the identity read next belongs to a folder
  // created here.
  ORVANE_TRY_VOID(state::system_text_result(files.mkdirat(AT_FDCWD, restore.staging_root, 0777)));
  ORVANE_TRY(identity, as_text(state::links::identity(restore.staging_root)));
  restore.staging_identity = *identity;
  ORVANE_TRY_VOID(save(storage, restore, false));
  tell(observe, "staging");
  ORVANE_TRY(staged, state::FileArtifactStore(restore.staging_root, storage.file_system_handle()).stage(restore.request.request_id, bundle));
  // Copying the files takes time, so every fact is checked again right before the first change at
  // the target. A mismatch here leaves the target untouched, with just the staging folder to
  // remove.
  ORVANE_TRY_VOID(validate_request(storage, restore));
  // Frees the entry path; the published folder could not take that name while the link holds it.
  if (restore.managed_backup) ORVANE_TRY_VOID(as_text(restore.managed_backup->stage(files)));
  tell(observe, "staged");
  // `EntryBackup` works in the other direction here: the staged folder plays the entry and the
  // target plays the backup. `stage` therefore publishes the folder, `rollback` returns it to
  // staging, and `original` holds the identity the folder keeps through the move.
  ORVANE_TRY(publication, as_text(EntryBackup::prepare_at(staged_folder(restore), restore.target())));
  restore.publication = std::move(*publication);
  // Saved before the move. A cut between the two leaves a row naming a move that did not happen,
  // which can still be undone; the opposite order could leave a published folder that no row
  // mentions.
  ORVANE_TRY_VOID(save(storage, restore, false));
  ORVANE_TRY_VOID(as_text(restore.publication->stage(files)));
  tell(observe, "published");
  return verify_restored(restore);
}

// Whether an undo cut short already moved the published folder back: the managed link is in
// its place again (which it takes only once the folder left), or the staging's removal that
// follows took the folder away with nothing at the target.
std::expected<bool, LifecycleError> publication_undone(const base::FileSystem& files, const Restore& restore) {
  if (restore.managed_backup) {
    ORVANE_TRY(backup, as_text(agents::present_identity(restore.managed_backup->backup, files)));
    ORVANE_TRY(entry, as_text(agents::present_identity(restore.managed_backup->entry, files)));
    // Example: a cut after the link returned but before staging was removed leaves no backup and
    // the link's own identity at the entry. Undoing the publication again would then meet the link
    // where it expects the folder.
    if (!*backup && *entry && **entry == restore.managed_backup->original) return true;
  }
  ORVANE_TRY(target, as_text(agents::present_identity(restore.target(), files)));
  ORVANE_TRY(staged, as_text(agents::present_identity(staged_folder(restore), files)));
  // A staged folder still present means the move never ran or was reversed without cleanup, and a
  // present target may be the published folder. Either way the answer is false and the
  // publication's rollback runs.
  return !*target && !*staged;
}

// Before anything is published, only names this change recorded are touched (each checked by
// its identity), so a replaced parent or agent root does not keep the row from being undone.
// Each step sees whether an earlier undo already made it, so a cut anywhere is undone again.
std::expected<void, LifecycleError> rollback(const state::ManagedStorage& storage, const Restore& restore) {
  // Undo order matters: the folder returns to staging first, which frees the entry path for the
  // link, and the staging root goes last because the folder was moved back into it.
  bool undo_publication = restore.publication.has_value();
  if (undo_publication) {
    ORVANE_TRY(undone, publication_undone(storage.file_system(), restore));
    undo_publication = !*undone;
  }
  if (undo_publication) {
    ORVANE_TRY_VOID(check_surroundings(restore));
    ORVANE_TRY(there,
               as_text(agents::present_identity(restore.target(), storage.file_system())));
    // A published folder whose content was changed since stays where it is.
    if (*there && **there == restore.publication->original) ORVANE_TRY_VOID(verify_restored(restore));
    ORVANE_TRY_VOID(as_text(restore.publication->rollback(storage.file_system())));
  }
  // Also runs when `apply` failed before moving the link, so it relies on `EntryBackup::rollback`
  // accepting a link that is still in place.
  if (restore.managed_backup) ORVANE_TRY_VOID(as_text(restore.managed_backup->rollback(storage.file_system())));
  return cleanup_staging(storage, restore);
}

// Link backup, staging root, then the saved copy (kept when the given-back folder no longer
// verifies: it may be the only copy left), then "completed". The saved copy is given up only
// once the given-back folder verified, so it goes even when a cut left it half deleted; a
// removal already under way is finished whatever became of that folder since.
std::expected<void, LifecycleError> complete(const state::ManagedStorage& storage, const Restore& restore, bool target_verified) {
  if (restore.managed_backup) ORVANE_TRY_VOID(as_text(restore.managed_backup->finish(storage.file_system())));
  ORVANE_TRY_VOID(cleanup_staging(storage, restore));
  if (target_verified)
    ORVANE_TRY_VOID(restore.original.take_out(storage));
  else
    ORVANE_TRY_VOID(restore.original.finish_take_out(storage));
  // Written last: if a cleanup step fails, a committed row stays committed and the next recovery
  // repeats the cleanup.
  return set_state(storage, restore.request.request_id, "completed");
}

// Stateless adapter from the journal's handler interface to the functions of this namespace. The
// calls inside are qualified because the member names hide the free functions.
class RestoreRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    return agent_original_restore::recover(storage, row);
  }
  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow& row) override {
    ORVANE_TRY(restore, parse_restore(row.payload));
    auto staging = state::links::exists(restore->staging_root);
    // A failed lookup counts as something left over, so an unreadable folder is not reported as
    // finished.
    if (!staging || *staging) return true;
    if (restore->managed_backup) {
      auto backup = state::links::exists(restore->managed_backup->backup);
      if (!backup || *backup) return true;
    }
    return false;
  }
  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    return agent_original_restore::pending_scope(row.payload);
  }
};

}  // namespace

// Returns a reference into this object, so it must not outlive the `Restore` or a change to its
// request.
const fs::path& Restore::target() const { return request.export_to ? *request.export_to : request.entry.entry_path; }

std::expected<ordered_json, LifecycleError> to_json(const Restore& restore) {
  ORVANE_TRY(request, as_text(catalog::agent_original::to_json(restore.request)));
  ORVANE_TRY(original, agents::agent_original::to_json(restore.original));
  ordered_json value = ordered_json::object();
  value["request"] = std::move(*request);
  value["original"] = std::move(*original);
  // An export's target and staging root lie in a folder the user named: their bytes are kept.
  value["staging_root"] = base::byte_preserving_path_value(restore.staging_root);
  // Absent parts are written as null, not left out, so each payload carries the same six keys.
  value["staging_identity"] = restore.staging_identity
                                  ? state::links::to_json(*restore.staging_identity)
                                  : ordered_json(nullptr);
  value["managed_backup"] = nullptr;
  if (restore.managed_backup) {
    ORVANE_TRY(backup, as_text(agents::to_json(*restore.managed_backup)));
    value["managed_backup"] = std::move(*backup);
  }
  value["publication"] = nullptr;
  if (restore.publication) {
    // The publication names the target and the staged folder, which for an export lie under the
    // user's folder, so it needs the byte-preserving writer as well.
    ORVANE_TRY(publication, as_text(agents::to_json_keeping_bytes(*restore.publication)));
    value["publication"] = std::move(*publication);
  }
  return value;
}

std::expected<std::string, LifecycleError> serialize(const Restore& restore) {
  ORVANE_TRY(value, to_json(restore));
  return as_text(base::compact_json(*value));
}

// `request`, `original` and `staging_root` are required. The other three may be absent, and that
// carries meaning: no staging identity means the cut came before it was recorded, and no
// publication means `rollback` has no folder to move back.
std::expected<Restore, LifecycleError> restore_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected " + std::string(record_name));
  Restore restore;
  const auto* request = present_field(value, "request");
  if (request == nullptr) return std::unexpected(missing("request"));
  ORVANE_TRY(read_request, as_text(catalog::agent_original::agent_original_restore_request_from_json(*request)));
  restore.request = std::move(*read_request);
  const auto* original = present_field(value, "original");
  if (original == nullptr) return std::unexpected(missing("original"));
  ORVANE_TRY(read_original, agents::agent_original::original_content_from_json(*original));
  restore.original = std::move(*read_original);
  const auto* staging = present_field(value, "staging_root");
  if (staging == nullptr) return std::unexpected(missing("staging_root"));
  ORVANE_TRY(staging_root, as_text(base::path_from_byte_preserving_value(*staging)));
  restore.staging_root = std::move(*staging_root);
  if (const auto* identity = present_field(value, "staging_identity")) {
    ORVANE_TRY(parsed, as_text(state::links::entry_identity_from_json(*identity)));
    restore.staging_identity = *parsed;
  }
  if (const auto* backup = present_field(value, "managed_backup")) {
    ORVANE_TRY(parsed, as_text(agents::entry_backup_from_json(*backup)));
    restore.managed_backup = std::move(*parsed);
  }
  if (const auto* publication = present_field(value, "publication")) {
    // One reader serves both backups, although `to_json` writes them with two different writers.
    ORVANE_TRY(parsed, as_text(agents::entry_backup_from_json(*publication)));
    restore.publication = std::move(*parsed);
  }
  return restore;
}

std::expected<Restore, LifecycleError> parse_restore(std::string_view text) {
  ORVANE_TRY(value, as_text(base::strict_json(text)));
  return restore_from_json(*value);
}

// `commit` checks these keys before inserting its row, and `pending_scope` rebuilds them from a
// stored payload, so both sides must derive them the same way. An export claims no agent, since
// its target is not an agent's entry.
state::Scope scope(const Restore& restore) {
  state::Scope keys;
  keys.center_ids.insert(restore.request.center.id);
  if (!is_export(restore)) keys.agent_ids.insert(restore.request.entry.agent_id);
  keys.paths.insert(restore.target());
  return keys;
}

std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload) {
  ORVANE_TRY(restore, parse_restore(payload));
  return scope(*restore);
}

std::expected<std::optional<std::string>, LifecycleError> completed_request(const state::ManagedStorage& storage,
                                                                        std::string_view request_id,
                                                                        std::string_view fingerprint) {
  // The fingerprint is read back from the stored payload, so a reused request id with a different
  // request can be told from a true repeat.
  return support::completed_request(storage, kind, request_id, fingerprint,
                                    [](std::string_view payload) -> std::expected<std::string, LifecycleError> {
                                      ORVANE_TRY(recorded, parse_restore(payload));
                                      return std::move(recorded->request.fingerprint);
                                    });
}

std::expected<void, LifecycleError> validate(const state::ManagedStorage& storage, const AgentOriginalRestoreRequest& request,
                                         const agents::agent_original::OriginalContent& original) {
  const auto& plan = request.entry;
  ORVANE_TRY_VOID(as_text(agents::validate_plan(storage, request.center, plan)));
  ORVANE_TRY_VOID(as_text(agents::agent_root::validate_agent_root(plan.home_path, plan.root_path)));
  const auto& saved = original.entry;
  // Ties the saved original to this request: same original, skill and agent, and the same entry,
  // root and home paths. Otherwise one agent's folder could be put back at another's entry.
  if (original.id != request.original_id || original.center_id != request.center.id || saved.agent_id != plan.agent_id ||
      !agents::same_path(saved.entry_path, plan.entry_path) ||
      !agents::same_path(saved.root_path, plan.root_path) || !agents::same_path(saved.home_path, plan.home_path))
    return failed(stale);
  ORVANE_TRY(current, state::skill(storage, request.center.id));
  // The whole snapshot is compared, so a change to any compared field since the request was built
  // refuses the restore, not just a new content hash.
  if (!*current || **current != request.center) return failed(stale);
  ORVANE_TRY(observed, as_text(agents::observe_entry(storage, request.center.id, plan)));
  if (*observed != agent_applications::EntryObservation::current()) return failed(stale);
  // The entry can look current and still be a different object, such as a link recreated with the
  // same target. Comparing identities catches that.
  ORVANE_TRY(identity, as_text(agents::skill_directory_identity(plan.entry_path)));
  if (*identity != request.expected_entry_identity) return failed(stale);
  return {};
}

std::expected<std::string, port::CatalogMutationFailure> commit(const state::ManagedStorage& storage,
                                                                const AgentOriginalRestoreRequest& request,
                                                                const StepObserver& observe) {
  const std::string& id = request.request_id;
  // The id must parse as a UUID because it becomes part of the staging folder's name. This is
  // settled before the lock is taken.
  if (request.fingerprint.empty() || !agents::agent_original::parses_as_uuid(id)) return failed("invalid_application_request");
  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return failed(lock_failure(guard.error()));
  // Asked under the lock, so a repeat that waited for the first run finds its result instead of
  // restoring twice.
  ORVANE_TRY(known, completed_request(storage, id, request.fingerprint));
  if (*known) return std::move(**known);
  if (!request.is_export()) {
    auto verdict = storage.validate_center_mutation(request.center.id);
    if (auto* frozen = std::get_if<state::FrozenAgentMutation>(&verdict)) return std::unexpected(std::move(*frozen));
    if (auto* failure = std::get_if<std::string>(&verdict)) return std::unexpected(std::move(*failure));
  }
  ORVANE_TRY(original, agents::agent_original::read(storage, request.original_id));
  Restore restore{request, std::move(*original), {}, std::nullopt, std::nullopt, std::nullopt};
  ORVANE_TRY_VOID(validate_request(storage, restore));
  // The saved content is read before anything is written, so an unreadable copy fails with nothing
  // to undo.
  ORVANE_TRY(bundle, restore.original.read(storage));
  const fs::path parent = restore.target().parent_path();
  // Staging needs a parent folder and a last name: "skill" has no parent and "/a/skill/" has an
  // empty last part, so both are refused.
  if (parent.empty() || restore.target().filename().empty()) return failed(stale);
  // Staging sits next to the target, so publishing is a move within one parent tree: for
  // `/a/skills/foo` the root is `/a/skills/.orvane-restore-<id>`.
  restore.staging_root = parent / (".orvane-restore-" + id);
  ORVANE_TRY(taken, as_text(state::links::exists(restore.staging_root)));
  // Refused before the row exists. If this waited for mkdirat to fail, the rollback would run
  // against a folder this request never made.
  if (*taken) return failed(recovery_required);
  if (!request.is_export()) {
    // Nothing moves yet. The backup's names and the link's identity go into the first insert, so
    // the link's move in `apply` needs no save of its own.
    ORVANE_TRY(backup, as_text(EntryBackup::prepare(request.entry.entry_path, id, 0)));
    restore.managed_backup = std::move(*backup);
  }
  ORVANE_TRY_VOID(storage.validate_scope(scope(restore)));
  // First lasting trace of the restore: the returns above leave nothing to undo, while failures
  // below go through the rollback.
  ORVANE_TRY_VOID(save(storage, restore, true));
  tell(observe, "insert");

  auto done = apply(storage, restore, *bundle, observe);
  if (done) done = commit_step(storage, restore);
  if (!done) {
    // When the undo fails the row stays "prepared" for recovery to retry, and the caller gets the
    // recovery code in place of the first error.
    if (!rollback(storage, restore)) return failed(recovery_required);
    ORVANE_TRY_VOID(set_state(storage, id, "rolled_back"));
    return std::unexpected(std::move(done.error()));
  }
  tell(observe, "commit");
  // The change stands from here on: a failed finish is completed by recovery, and the caller
  // gets its request id all the same.
  if (complete(storage, restore, true)) tell(observe, "finish");
  return id;
}

std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row) {
  ORVANE_TRY(restore, parse_restore(row.payload));
  // Staging names are built from the payload's id, so a row whose own id differs is refused before
  // any path is touched.
  if (restore->request.request_id != row.id) return failed(recovery_required);
  if (row.state == to_string(state::JournalState::Prepared)) {
    ORVANE_TRY_VOID(rollback(storage, *restore));
    // The new state is returned here, not written, unlike the committed path below, where
    // `complete` sets "completed" itself and the answer is empty.
    return state::JournalState::RolledBack;
  }
  // Committed or completed: the change stands, whatever became of the given-back folder since.
  // A completed row had its saved copy dealt with before it completed; it is never touched again.
  const bool verified = row.state == to_string(state::JournalState::Committed) && verify_restored(*restore).has_value();
  ORVANE_TRY_VOID(complete(storage, *restore, verified));
  return std::nullopt;
}

void register_agent_original_restore_recovery(state::ManagedStorage& storage) {
  storage.journal_handlers().register_handler(kind, std::make_shared<RestoreRecovery>());
}

}  // namespace orvane::persistence::lifecycle::agent_original_restore
