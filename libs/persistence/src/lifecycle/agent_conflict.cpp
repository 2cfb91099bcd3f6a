// The journaled resolution of an agent conflict: prepare, apply, commit, finish, rollback and
// the recovery of its rows.

#include "lifecycle/agent_conflict.hpp"

#include <fcntl.h>

#include "agents/step_checks.hpp"
#include "lifecycle/text_results.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/agent_root.hpp"
#include "agents/directory_readers.hpp"
#include "agents/application_rows.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/records/center_rows.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::lifecycle::agent_conflict {

namespace fs = std::filesystem;
namespace port = catalog::port;
using content_contracts::FileContentBundle;
using agents::Replacement;

namespace {

constexpr std::string_view completed_state = "completed";
constexpr std::string_view rolled_back_state = "rolled_back";

// What `prepare` hands on: the mutation goes to the journal, the bundle only to `apply`. Recovery
// has no bundle and needs none, since it undoes a prepared row instead of applying it again.
struct Prepared {
  Mutation mutation;
  // The agent's folder as named while preparing (its files never held); never journaled.
  std::optional<FileContentBundle> bundle;
};

// --- database steps ---------------------------------------------------------------------------

std::expected<void, LifecycleError> insert_row(const state::ManagedStorage& storage, std::string_view id, const Mutation& mutation) {
  // Serialized before the unit of work opens, so a mutation that cannot be written as text fails
  // without a transaction.
  ORVANE_TRY(payload, serialize(mutation));
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    ORVANE_TRY_VOID(state::journal::insert_prepared(connection, id, kind, *payload));
    return {};
  });
}

// Replaces the whole payload, but only while the row is in the expected state: `apply` passes
// Prepared, and the recovery of a committed row passes Committed.
std::expected<void, LifecycleError> write_payload(const state::ManagedStorage& storage, std::string_view id,
                                              const Mutation& mutation, state::JournalState expected) {
  ORVANE_TRY(payload, serialize(mutation));
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    ORVANE_TRY(statement, connection.prepare("UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = ?3"));
    statement->bind(1, id).bind(2, *payload).bind(3, to_string(expected));
    ORVANE_TRY_VOID(statement->run());
    // No changed row means that the row is gone or has moved to another state. The disk steps must
    // then stop, because the journal would no longer describe them.
    if (connection.changes() != 1) return failed(state::application_recovery_required_code);
    return {};
  });
}

std::expected<void, LifecycleError> set_state(const state::ManagedStorage& storage, std::string_view id, std::string_view state) {
  return content_database::set_state(storage, id, state);
}

// --- prepare ----------------------------------------------------------------------------------

std::expected<Prepared, LifecycleError> prepare(const state::ManagedStorage& storage, const port::AgentConflictMutationRequest& request) {
  // Checks the request against the library, the database and the disk before a journal row exists,
  // so a refusal from here is returned without a rollback.
  const auto& center = request.center;
  const auto& plan = request.entry;
  ORVANE_TRY(current, state::skill(storage, center.id));
  // The request carries the skill as its sender saw it. Any difference from the stored one means
  // that the choice was made on old facts.
  if (!*current || **current != center) return failed(agent_conflict_stale);
  ORVANE_TRY_VOID(as_text(agents::validate_plan(storage, center, plan)));
  ORVANE_TRY(name, as_text(agents::entry_name(plan)));
  // Compared by key, so the folder's name may be spelled differently from the skill's as long as
  // both give the same key.
  if (content_contracts::name_key(*name) != content_contracts::name_key(center.name)) return failed(agent_conflict_stale);
  // An application already recorded for this skill and agent refuses the request, since the commit
  // step would write one of its own.
  ORVANE_TRY(relation, as_text(agents::direct_application(storage, center.id, plan.agent_id)));
  if (*relation) return failed(agent_conflict_stale);
  ORVANE_TRY(observed, as_text(agents::observe_entry(storage, center.id, plan)));
  if (*observed != agent_applications::EntryObservation::occupied(agent_applications::EntryObservation::Found::Directory))
    return failed(agent_conflict_stale);
  // Identity and hash catch different changes: a folder replaced by an equal copy keeps its hash
  // but not its identity, while a file edited in place changes the hash but not the folder's
  // identity.
  ORVANE_TRY(identity, as_text(agents::skill_directory_identity(plan.entry_path)));
  if (*identity != request.entry_identity) return failed(agent_conflict_stale);
  ORVANE_TRY(bundle, as_text(agents::skill_directory_files(plan.entry_path, center.name)));
  if (!*bundle || (*bundle)->content_hash() != request.entry_hash) return failed(agent_conflict_stale);
  ORVANE_TRY(library, as_text(agents::skill_content_hash(storage, center)));
  if (!*library) return failed(center_content_missing);
  // Adopting asks for more, because it replaces the library's content. Say the recorded hash is H1
  // and both the folder and the request say H2: keeping the library's side passes this check,
  // while adopting is refused because the library folder holds changes its record does not know.
  if (**library != request.center_hash || (request.adopt_agent_content && **library != center.artifact_hash))
    return failed(center_content_modified);
  // A candidate item and its revision come together or not at all; either one alone is refused as
  // stale.
  if (request.candidate_item_id) {
    ORVANE_TRY(revision, candidate_revision(storage, *request.candidate_item_id, plan));
    if (!*revision || !request.candidate_revision || **revision != *request.candidate_revision)
      return failed(agent_conflict_stale);
  } else if (request.candidate_revision) {
    return failed(agent_conflict_stale);
  }
  // There are three outcomes: adopt the agent's content, rename the agent's folder, or, with
  // neither asked for, put the library's version in its place. The first two exclude each other.
  if (request.adopt_agent_content && request.rename_to) return failed("invalid_application_request");

  Mutation mutation;
  if (request.rename_to) {
    ORVANE_TRY(destination, rename::target(storage, plan, *request.rename_to));
    mutation.rename_path = std::move(*destination);
  }
  // With H1 recorded for the library and H2 for the agent's folder, adopting gives H2 and a
  // content change, and the other outcomes keep H1 and need none. Adopting a folder that already
  // has H1 needs no content change either.
  const std::string new_hash = request.adopt_agent_content ? (*bundle)->content_hash() : center.artifact_hash;
  if (new_hash != center.artifact_hash) {
    ORVANE_TRY(content, prepare_content_mutation(storage, center, new_hash, reason_agent_conflict,
                                                 request.git_executable, true, std::nullopt));
    mutation.content = std::move(*content);
  }
  mutation.center = center;
  mutation.entry = plan;
  // The target is set anew from the resulting hash, so the link leads to the version this request
  // ends with and not to the one the plan was made for.
  mutation.entry.target_path = storage.working_path(center.id, new_hash);
  mutation.new_hash = new_hash;
  mutation.expected_center_hash = request.center_hash;
  mutation.expected_entry_hash = request.entry_hash;
  mutation.expected_entry_identity = request.entry_identity;
  mutation.fingerprint = request.fingerprint;
  mutation.candidate_item_id = request.candidate_item_id;
  mutation.candidate_revision = request.candidate_revision;
  // The agent's files are saved only when the library's version displaces them. Adopting turns
  // them into the new content, and renaming keeps them under another name.
  if (!request.adopt_agent_content && !request.rename_to)
    mutation.original_content = agents::agent_original::OriginalContent{request.request_id, center.id, center.name, plan,
                                                                request.entry_hash, std::nullopt};
  // The bundle is moved out last, because the checks and the new hash above still read it.
  return Prepared{std::move(mutation), std::move(**bundle)};
}

// Runs after `prepare` and before the row is inserted, so the journal already holds these
// replacements when `apply` starts to change the disk.
std::expected<void, LifecycleError> prepare_replacements(Mutation& mutation, std::string_view id) {
  // A rename goes through `rename::apply` and uses no replacement.
  if (mutation.rename_path) return {};
  // Tells apart the replacements of one operation, which all share its id. With two controlled
  // transitions, they take 0 and 1 and the takeover of the agent's entry takes 2. A transition
  // that is not controlled uses up no number.
  std::uint64_t counter = 0;
  if (mutation.content) {
    for (auto& transition : mutation.content->entries) {
      if (!transition.controlled) continue;
      ORVANE_TRY(prepared, as_text(Replacement::prepare(transition.entry_path, transition.new_target, id, counter)));
      transition.replacement = std::move(*prepared);
      ++counter;
    }
  }
  ORVANE_TRY(takeover, as_text(Replacement::prepare(mutation.entry.entry_path, mutation.entry.target_path, id, counter)));
  mutation.replacement = std::move(*takeover);
  return {};
}

// --- apply, commit step, finish, rollback -----------------------------------------------------

std::expected<void, LifecycleError> apply(const state::ManagedStorage& storage, std::string_view id, Mutation& mutation,
                                      const std::optional<FileContentBundle>& bundle, const StepObserver& observe) {
  // The payload is written again between `prepare_storage` and `save`, so that a crash during the
  // save leaves a row that already holds whatever the preparation put into the mutation. Its
  // rollback works from that row.
  if (mutation.original_content) {
    ORVANE_TRY_VOID(mutation.original_content->prepare_storage(storage));
    ORVANE_TRY_VOID(write_payload(storage, id, mutation, state::JournalState::Prepared));
    tell(observe, "storage");
    if (!bundle) return failed(agent_conflict_stale);
    ORVANE_TRY_VOID(mutation.original_content->save(storage, *bundle));
    tell(observe, "saved");
  }
  // A rename ends here: it stages no content, seeds no working folder and puts no link at the
  // entry.
  if (mutation.rename_path) {
    ORVANE_TRY_VOID(rename::apply(mutation));
    tell(observe, "swap");
    return {};
  }
  if (mutation.content) {
    if (!bundle) return failed(agent_conflict_stale);
    const state::FileArtifactStore artifacts(storage.content_root(), storage.file_system_handle());
    // Staged under the request id, which is also how `rollback` locates the staged copy.
    ORVANE_TRY(staged, artifacts.stage(id, *bundle));
    ORVANE_TRY_VOID(artifacts.commit(*staged));
    // The content steps report their progress through this writer. Each call puts their current
    // state into the mutation and stores all of it, so the row keeps the one payload form that
    // `parse_mutation` reads.
    const JournalWriter writer = [&mutation](const state::ManagedStorage& store, std::string_view operation_id,
                                             const content::ContentMutation& content) {
      mutation.content = content;
      return write_payload(store, operation_id, mutation, state::JournalState::Prepared);
    };
    // A copy, because the writer assigns to `mutation.content` while the steps still work on the
    // object they were given. Passing the mutation's own content would make both the same object.
    auto content = *mutation.content;
    ORVANE_TRY_VOID(prepare_content_versions_with(storage, id, content, writer));
    ORVANE_TRY_VOID(entry_transitions::apply_entry_transitions_with(storage, id, content, writer));
    mutation.content = std::move(content);
  }
  // The agent's root is checked here, after the content steps and right before its entry changes.
  ORVANE_TRY_VOID(as_text(agents::agent_root::validate_agent_root(mutation.entry.home_path, mutation.entry.root_path)));
  // Comes before the swap, so that the working folder is in place when the link to it appears at
  // the entry.
  if (auto seeded = state::working_folders::seed(storage, mutation.center.id, mutation.new_hash); !seeded)
    return std::unexpected(StoreError::of(seeded.error()));
  if (mutation.replacement) {
    // The result is held back until the payload is stored. Even a failed staging may have put an
    // identity into the mutation, and a rollback after a crash knows only what the row says.
    auto staged = mutation.replacement->stage();
    ORVANE_TRY_VOID(write_payload(storage, id, mutation, state::JournalState::Prepared));
    ORVANE_TRY_VOID(as_text(std::move(staged)));
    tell(observe, "staged");
    ORVANE_TRY_VOID(as_text(mutation.replacement->apply()));
    tell(observe, "swap");
    return {};
  }
  if (!mutation.creation) return failed(state::application_recovery_required_code);
  auto staged = mutation.creation->stage();
  ORVANE_TRY_VOID(write_payload(storage, id, mutation, state::JournalState::Prepared));
  ORVANE_TRY_VOID(as_text(std::move(staged)));
  if (!mutation.backup) return failed(state::application_recovery_required_code);
  ORVANE_TRY_VOID(as_text(mutation.backup->stage()));
  ORVANE_TRY_VOID(as_text(mutation.creation->publish()));
  return {};
}

// The identity recorded while the link was staged, which the commit step stores with the
// application. If none was recorded, the answer is that recovery is needed; the disk is not asked
// instead.
std::expected<state::EntryIdentity, LifecycleError> takeover_identity(const Mutation& mutation) {
  if (mutation.replacement) {
    if (!mutation.replacement->staged) return failed(state::application_recovery_required_code);
    return *mutation.replacement->staged;
  }
  if (mutation.creation && mutation.creation->staged) return *mutation.creation->staged;
  return failed(state::application_recovery_required_code);
}

// Where the agent's folder stands once the link took its place.
std::expected<fs::path, LifecycleError> moved_folder(const Mutation& mutation) {
  // The folder is at `staging` after the swap unless `old_staging` names a separate place for it.
  // `remove_moved_folder` chooses in the same way.
  if (mutation.replacement) return mutation.replacement->old_staging.value_or(mutation.replacement->staging);
  if (mutation.backup) return mutation.backup->backup;
  return failed(agent_conflict_stale);
}

std::expected<void, LifecycleError> commit_step(const state::ManagedStorage& storage, std::string_view id, const Mutation& mutation) {
  // When the library's content is to stay as it is, it is hashed once more, because it may have
  // been edited since `prepare` while the disk steps ran.
  if (!mutation.content && !mutation.rename_path) {
    ORVANE_TRY(library, as_text(agents::skill_content_hash(storage, mutation.center)));
    if (!*library || **library != mutation.expected_center_hash.value_or(mutation.center.artifact_hash))
      return failed(agent_conflict_stale);
  }
  // The moved folder must still have the hash of the saved copy. An edit made after the files were
  // read would otherwise be lost, since `finish` deletes the folder and the copy does not contain
  // the edit.
  if (mutation.original_content) {
    ORVANE_TRY_VOID(mutation.original_content->read(storage));
    ORVANE_TRY(place, moved_folder(mutation));
    ORVANE_TRY(moved, as_text(agents::skill_directory_files(*place, mutation.center.name)));
    if (!*moved || (*moved)->content_hash() != mutation.original_content->content_hash) return failed(agent_conflict_stale);
  }
  // The saved original, the content rows, the application, the candidate and the row's new state
  // are stored in one unit of work. A row that says "committed" therefore proves that the database
  // side is complete, and recovery builds on that.
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    if (mutation.original_content) ORVANE_TRY_VOID(mutation.original_content->record(connection));
    if (mutation.content) ORVANE_TRY_VOID(content_database::write_content_database(storage, connection, *mutation.content));
    // A rename puts no link at the entry, so there is no application to store and no staged
    // identity to ask for.
    if (!mutation.rename_path) {
      ORVANE_TRY(name, as_text(agents::entry_name(mutation.entry)));
      ORVANE_TRY(identity, takeover_identity(mutation));
      const agents::ApplicationMutation application{mutation.center.id,      mutation.entry.agent_id,
                                                          *name,                   mutation.entry.entry_path,
                                                          mutation.entry.target_path, mutation.new_hash,
                                                          false,                   *identity};
      ORVANE_TRY_VOID(as_text(
          agents::write_application(connection, application, agent_applications::ApplicationPlan::enable())));
    }
    if (mutation.candidate_item_id) {
      // Matches only an item that is still present. If it was withdrawn in the meantime, no row
      // changes and the whole commit fails as stale.
      ORVANE_TRY(statement, connection.prepare("UPDATE items SET present = 0 WHERE id = ?1 AND present = 1"));
      statement->bind(1, *mutation.candidate_item_id);
      ORVANE_TRY_VOID(statement->run());
      if (connection.changes() != 1) return failed(agent_conflict_stale);
    }
    ORVANE_TRY(statement, connection.prepare("UPDATE mutations SET state = 'committed' WHERE id = ?1"));
    statement->bind(1, id);
    ORVANE_TRY_VOID(statement->run());
    return {};
  });
}

// Deletes the agent's folder from its side name once the link stands at the entry, through the
// storage's file system. Anything but the recorded folder at the side name stays.
std::expected<void, LifecycleError> remove_moved_folder(const state::ManagedStorage& storage, const Replacement& replacement) {
  // The folder is deleted only once the new link is seen at the entry; until then the side name
  // may be the only place where the agent's files stand.
  ORVANE_TRY(entry_is_new, as_text(replacement.is_new(replacement.entry)));
  if (!*entry_is_new) return failed(state::application_recovery_required_code);
  const fs::path place = replacement.old_staging.value_or(replacement.staging);
  ORVANE_TRY(occupant, as_text(agents::present_identity(place, storage.file_system())));
  // The folder is already gone, as when an earlier finish was interrupted after deleting it and
  // recovery runs the step again.
  if (!*occupant) return {};
  if (**occupant != replacement.original) return failed(state::application_recovery_required_code);
  return state::system_text_result(storage.file_system().remove_tree(place));
}

// Runs after the commit, once for the request and again in recovery if it did not get through, so
// each step has to bear being repeated. The state is set last: "completed" means that every step
// before it succeeded.
std::expected<void, LifecycleError> finish(const state::ManagedStorage& storage, std::string_view id, const Mutation& mutation) {
  if (mutation.rename_path) {
    ORVANE_TRY_VOID(rename::recover_committed(mutation));
    return set_state(storage, id, completed_state);
  }
  if (mutation.replacement) ORVANE_TRY_VOID(remove_moved_folder(storage, *mutation.replacement));
  if (mutation.creation) {
    ORVANE_TRY(matches, as_text(mutation.creation->matches(mutation.creation->entry)));
    if (!*matches) return failed(state::application_recovery_required_code);
    ORVANE_TRY_VOID(as_text(mutation.creation->cleanup_staging()));
  }
  if (mutation.backup) ORVANE_TRY_VOID(as_text(mutation.backup->finish()));
  if (mutation.replacement) ORVANE_TRY_VOID(as_text(mutation.replacement->cleanup_anchor()));
  if (mutation.content) {
    ORVANE_TRY_VOID(finish_content_filesystem(storage, id, *mutation.content));
    ORVANE_TRY_VOID(entry_transitions::cleanup_anchors(*mutation.content));
  }
  return set_state(storage, id, completed_state);
}

// Gets either the mutation in memory after a failed step or one parsed from the journal after a
// crash. It is not told how far `apply` came, so each part has to cope with steps that never ran.
std::expected<void, LifecycleError> rollback(const state::ManagedStorage& storage, std::string_view id, const Mutation& mutation) {
  if (mutation.rename_path) return rename::rollback(mutation);
  if (mutation.replacement) ORVANE_TRY_VOID(as_text(mutation.replacement->rollback()));
  if (mutation.creation) {
    ORVANE_TRY(recorded, rename::original(mutation.expected_entry_identity));
    const auto& files = storage.file_system();
    // If the recorded folder still stands at the entry, the link was never published there and
    // only its staging name needs clearing. Otherwise the published link is undone.
    ORVANE_TRY(still, as_text(agents::has_identity(mutation.creation->entry, *recorded, files)));
    ORVANE_TRY_VOID(as_text(*still ? mutation.creation->cleanup_staging() : mutation.creation->rollback()));
  }
  // Comes after the creation, because the folder can return to the entry only once the link has
  // left that name.
  if (mutation.backup) ORVANE_TRY_VOID(as_text(mutation.backup->rollback()));
  if (mutation.content) {
    const auto staged = staged_artifact(storage.content_root(), id, mutation.content->new_artifact_hash);
    ORVANE_TRY_VOID(rollback_content_filesystem(storage, id, *mutation.content, staged));
  }
  // The saved copy is undone only after the entry and the content are restored. A failure in any
  // earlier step returns first and leaves the copy where it is.
  if (mutation.original_content) ORVANE_TRY_VOID(mutation.original_content->rollback(storage));
  if (auto pruned = state::working_folders::prune(storage, mutation.center.id); !pruned)
    return std::unexpected(StoreError::of(pruned.error()));
  return {};
}

// Fits the functions of this namespace to the journal's handler interface. The calls are qualified
// because the members have the same names and would hide those functions.
class AgentConflictRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    return agent_conflict::recover(storage, row);
  }
  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow& row) override {
    return pass_on<StoreError>(agent_conflict::pending_cleanup(row.payload));
  }
  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    return agent_conflict::pending_scope(row.payload);
  }
};

}  // namespace

// Works in a fixed order under the mutation lock: look for an earlier answer, check, journal,
// change the disk, commit the database, clean up. A failure before the insert leaves no row, one
// between the insert and the commit is rolled back, and one after the commit no longer changes the
// answer.
std::expected<std::string, port::CatalogMutationFailure> commit_agent_conflict(
    const state::ManagedStorage& storage, const port::AgentConflictMutationRequest& request, const StepObserver& observe) {
  const std::string& id = request.request_id;
  // The id is the journal row's key and is passed on to the staging steps, so its form is checked
  // before anything uses it.
  if (!agents::agent_original::parses_as_uuid(id) || request.fingerprint.empty()) return failed("invalid_application_request");
  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return failed(lock_failure(guard.error()));
  // A repeated request gets the answer of its completed run, and nothing is done twice. The
  // question is asked after taking the lock, so no other holder can complete the same request
  // between the answer and the insert.
  ORVANE_TRY(known, completed_request(storage, id, request.fingerprint));
  if (*known) return std::move(**known);
  auto verdict = storage.validate_center_mutation(request.center.id);
  // A frozen agent is passed on as a value of its own type and other refusals as text, so the
  // caller can tell them apart.
  if (auto* frozen = std::get_if<state::FrozenAgentMutation>(&verdict)) return std::unexpected(std::move(*frozen));
  if (auto* failure = std::get_if<std::string>(&verdict)) return std::unexpected(std::move(*failure));

  ORVANE_TRY(prepared, prepare(storage, request));
  Mutation& mutation = prepared->mutation;
  ORVANE_TRY_VOID(storage.validate_scope(scope(mutation)));
  ORVANE_TRY_VOID(prepare_replacements(mutation, id));
  // The row must be stored before `apply` makes its first change, since recovery can undo only
  // what a row describes.
  ORVANE_TRY_VOID(insert_row(storage, id, mutation));
  tell(observe, "insert");

  auto done = apply(storage, id, mutation, prepared->bundle, observe);
  // A failed commit step is undone in the same way as a failed disk step: its unit of work leaves
  // no database change, so only the disk has to be restored.
  if (done) done = commit_step(storage, id, mutation);
  if (!done) {
    // If the rollback fails too, the row stays "prepared" and recovery tries the rollback again.
    // The caller then gets the recovery code in place of the first error.
    if (!rollback(storage, id, mutation)) return failed(state::application_recovery_required_code);
    ORVANE_TRY_VOID(set_state(storage, id, rolled_back_state));
    return std::unexpected(std::move(done.error()));
  }
  tell(observe, "commit");
  // The resolution stands from here on: a failed finish leaves the row "committed" (a storage
  // issue) for recovery to complete, and the caller still gets its request id.
  if (finish(storage, id, mutation)) tell(observe, "finish");
  return id;
}

// The row's state decides the direction: "prepared" is rolled back and "committed" is carried
// forward, never back, because the database already describes the result. After a rollback the new
// state is returned, not stored here; a committed row is moved on by `finish`, so nothing is
// returned for it.
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row) {
  ORVANE_TRY(mutation, parse_mutation(row.payload));
  if (row.state == to_string(state::JournalState::Prepared)) {
    ORVANE_TRY_VOID(rollback(storage, row.id, *mutation));
    return state::JournalState::RolledBack;
  }
  // A completed row has only its anchors left to clear, and after a rename there are none.
  if (row.state == to_string(state::JournalState::Completed)) {
    if (!mutation->rename_path) {
      if (mutation->replacement) ORVANE_TRY_VOID(as_text(mutation->replacement->cleanup_anchor()));
      if (mutation->content) ORVANE_TRY_VOID(entry_transitions::cleanup_anchors(*mutation->content));
    }
    return std::nullopt;
  }
  if (!mutation->rename_path) {
    if (mutation->content) {
      // Worked on as a copy for the same reason as in `apply`. This writer expects the row to be
      // "committed"; with Prepared it would match no row and the recovery would stop.
      auto content = *mutation->content;
      const JournalWriter writer = [&mutation](const state::ManagedStorage& store, std::string_view operation_id,
                                               const content::ContentMutation& changed) {
        mutation->content = changed;
        return write_payload(store, operation_id, *mutation, state::JournalState::Committed);
      };
      ORVANE_TRY_VOID(entry_transitions::complete_content_links_with(storage, row.id, content, writer));
      mutation->content = std::move(content);
    }
    // The link is settled before `finish` runs, because `finish` refuses to delete the moved
    // folder unless the new link stands at the entry.
    if (mutation->replacement)
      ORVANE_TRY_VOID(as_text(mutation->replacement->recover_committed()));
    else if (mutation->creation)
      ORVANE_TRY_VOID(as_text(mutation->creation->recover_committed()));
  }
  ORVANE_TRY_VOID(finish(storage, row.id, *mutation));
  return std::nullopt;
}

// Tells whether something the operation left beside its entries is still on disk. Doubt counts as
// pending: a path that cannot be looked at, content that does not serialize and a failed nested
// check all answer true. Only a payload that does not parse is an error.
std::expected<bool, LifecycleError> pending_cleanup(std::string_view payload) {
  ORVANE_TRY(mutation, parse_mutation(payload));
  auto present = [](const fs::path& path) {
    auto found = state::links::exists(path);
    return !found || *found;
  };
  if (mutation->replacement) {
    const auto& replacement = *mutation->replacement;
    // When `old_staging` is set, only that path counts; the anchor is looked at only when it is
    // not.
    if (replacement.old_staging ? present(*replacement.old_staging) : replacement.anchor && present(*replacement.anchor))
      return true;
  }
  if (mutation->backup && present(mutation->backup->backup)) return true;
  if (mutation->creation && present(mutation->creation->staging)) return true;
  if (mutation->content) {
    auto text = content::serialize(*mutation->content);
    if (!text) return true;
    auto pending = entry_transitions::pending_cleanup(*text);
    return !pending || *pending;
  }
  return false;
}

std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload) {
  // Uses the same `scope` that the request was validated with, so a pending row covers what its
  // request covered.
  ORVANE_TRY(mutation, parse_mutation(payload));
  return scope(*mutation);
}

void register_agent_conflict_recovery(state::ManagedStorage& storage) {
  // `kind` is the value `insert_row` stores with each row, and registering it here is what leads
  // those rows back to this handler.
  storage.journal_handlers().register_handler(kind, std::make_shared<AgentConflictRecovery>());
}

}  // namespace orvane::persistence::lifecycle::agent_conflict
