/*
 * Turns content that was edited in an agent's directory into the new library artifact of the
 * skills that share it, as one journaled batch with a member for each skill.
 * preserve_source_conflict first compares all the facts the user confirmed, then saves the batch
 * as "prepared", publishes the artifact, moves the entries and commits the database in one unit of
 * work. Progress is written back into the journal payload through write_member, so recover can
 * work from the row alone. Before "committed" the disk is rolled back; after it the work is only
 * carried forward by finish_batch.
 */
#include "lifecycle/source_conflict.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include <type_traits>

#include "lifecycle/text_results.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/directory_readers.hpp"
#include "lifecycle/managed_artifacts.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "lifecycle/bound_statements.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::lifecycle::source_conflict {

namespace fs = std::filesystem;
namespace port = catalog::port;
namespace fields = base::json_fields;
namespace em = agents;
using content::ContentMutation;

namespace {

// Rows are inserted, rewritten and given their recovery handler under this one value, so the three
// uses have to stay on the same constant.
constexpr std::string_view kind = state::journal_kind::preserve_source_conflict;
constexpr std::string_view record_name = "struct SourceConflictPreservationMutation";
constexpr std::string_view record_code = "invalid_source_conflict_mutation";
using bound_statements::Bind;
using bound_statements::Sql;
using bound_statements::run_one;

std::string record_failure(const base::Error& error) { return std::string(record_name) + ": " + std::string(error.message()); }

// Puts the record's name before a JSON error, giving a text of the form "struct
// SourceConflictPreservationMutation: <message>". Errors from a member's own parser pass through
// without this prefix.
template <class T>
std::expected<T, LifecycleError> in_record(std::expected<T, base::Error> read) {
  if (!read) return std::unexpected(record_failure(read.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*read);
  }
}

template <class T, class E>
std::expected<T, LifecycleError> entry_text(std::expected<T, E> result) {
  if (!result) return std::unexpected(StoreError::of(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

std::expected<void, LifecycleError> set_state(const state::ManagedStorage& storage, std::string_view operation_id,
                                          state::JournalState state) {
  return content_database::set_state(storage, operation_id, to_string(state));
}

// Rebuilds the handle of the staged artifact from the operation id and the hash. Rollback
// therefore needs nothing from the earlier stage call and also works in a process that knows only
// the journal row.
state::StagedArtifact staged_of(const state::ManagedStorage& storage, std::string_view operation_id,
                         const SourceConflictPreservationMutation& batch) {
  return staged_artifact(storage.content_root(), operation_id, batch.new_artifact_hash);
}

// The member writer of the entry moves, telling the observer after each rewrite.
JournalWriter member_writer(state::JournalState state, StepObserver observe) {
  // The writer holds copies of the state and the observer. The state must be the one the row is in
  // at that moment, since write_member refuses a row in another state: "prepared" during the
  // preservation, "committed" during recovery.
  return [state, observe](const state::ManagedStorage& storage, std::string_view operation_id,
                          const ContentMutation& member) -> std::expected<void, LifecycleError> {
    ORVANE_TRY_VOID(write_member(storage, operation_id, state, member));
    if (observe) observe("payload");
    return {};
  };
}

// The ids of the library skills that record the artifact, in byte order.
// The skills of the saved artifact whose content the agents see is the edited one: an edit
// through one skill's link is that skill's alone.
std::expected<std::vector<std::string>, LifecycleError> skills_of_artifact(const state::ManagedStorage& storage,
                                                                       std::string_view artifact_hash,
                                                                       std::string_view edited_hash) {
  // The ids are copied out and the connection is released before the loop, whose calls go through
  // the storage and not through this connection.
  std::vector<std::string> ids;
  {
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(all, support::strings(held->connection(),
                                     "SELECT id FROM centers WHERE kind = 'skill' AND artifact_hash = ?1 ORDER BY id",
                                     artifact_hash));
    ids = std::move(*all);
  }
  std::vector<std::string> edited;
  for (const auto& id : ids) {
    ORVANE_TRY(center, state::skill(storage, id));
    if (!*center) continue;
    auto seen = agents::skill_content_hash(storage, **center);
    if (!seen) return std::unexpected(StoreError::of(seen.error()));
    // A skill that shares the saved hash but whose visible content differs from the edit stays out
    // of the batch. With a and b both on h1, and only a's content now hashing to h2, the answer is
    // a alone. A skill without readable content (no hash) is left out too.
    if (*seen && **seen == edited_hash) edited.push_back(id);
  }
  return edited;
}

// After a failure past the publication of the content: the disk work undone, then
// "rolled_back", then the failure; the undo's own failure leaves the row for recovery.
StoreError undo(const state::ManagedStorage& storage, std::string_view operation_id,
                const SourceConflictPreservationMutation& batch, StoreError failure) {
  // The state is written after the disk is restored. The other way round, a failed restore would
  // leave a row that claims to be rolled back, and recovery would no longer restore the files.
  if (auto rolled = rollback_batch_filesystem(storage, operation_id, batch); !rolled) return rolled.error();
  if (auto state = set_state(storage, operation_id, state::JournalState::RolledBack); !state) return state.error();
  return failure;
}

}  // namespace

// --- payload ----------------------------------------------------------------------------------

std::expected<std::string, LifecycleError> serialize(const SourceConflictPreservationMutation& batch) {
  // The payload must hold everything recovery needs, because parse rebuilds the batch from this
  // text and nothing else. A field added here needs its counterpart in parse.
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const auto& member : batch.mutations) {
    ORVANE_TRY(value, content::to_json(member));
    members.push_back(std::move(*value));
  }
  nlohmann::ordered_json value{{"saved_artifact_hash", batch.saved_artifact_hash},
                               {"new_artifact_hash", batch.new_artifact_hash},
                               {"artifact_created", batch.artifact_created},
                               {"mutations", std::move(members)}};
  ORVANE_TRY(text, base::compact_json(value));
  return std::move(*text);
}

// The four fields are required, and one malformed member fails the whole batch. A partly read
// batch would make recovery skip entries that were already moved.
std::expected<SourceConflictPreservationMutation, LifecycleError> parse(std::string_view text) {
  // Payloads of many entries exceed the default document bound.
  ORVANE_TRY(value, in_record(base::strict_json(text, std::numeric_limits<std::size_t>::max())));
  ORVANE_TRY_VOID(in_record(fields::require_object(*value, record_name, record_code)));
  SourceConflictPreservationMutation batch;
  ORVANE_TRY(saved, in_record(fields::require_string(*value, "saved_artifact_hash", record_code)));
  batch.saved_artifact_hash = std::move(*saved);
  ORVANE_TRY(created_hash, in_record(fields::require_string(*value, "new_artifact_hash", record_code)));
  batch.new_artifact_hash = std::move(*created_hash);
  ORVANE_TRY(created, in_record(fields::require_bool(*value, "artifact_created", record_code)));
  batch.artifact_created = *created;
  ORVANE_TRY(members, in_record(fields::require_field(*value, "mutations", record_code)));
  if (!(*members)->is_array())
    return std::unexpected(std::string(record_name) + ": invalid type for `mutations`: expected an array");
  for (const auto& element : **members) {
    ORVANE_TRY(member, content::content_mutation_from_json(element));
    batch.mutations.push_back(std::move(*member));
  }
  return batch;
}

// --- database steps ---------------------------------------------------------------------------

std::expected<void, LifecycleError> write_member(const state::ManagedStorage& storage, std::string_view operation_id,
                                             state::JournalState state, const ContentMutation& member) {
  // Replaces one member inside the stored payload, as a read, a change and a write in one unit of
  // work. The other members keep what the row holds: after a's entries were recorded, writing b
  // leaves a's record as it is. The member is found by its center id, and an id the batch does not
  // contain is a failure, not an addition.
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    const std::string_view state_text = to_string(state);
    ORVANE_TRY(statement, Sql::prepare_bound(connection, "SELECT payload FROM mutations WHERE id = ?1 AND state = ?2 AND kind = ?3",
                                   [&](sqlite::Statement& s) { s.bind(1, operation_id).bind(2, state_text).bind(3, kind); }));
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) return failed(changed_state_text);
    ORVANE_TRY(batch, parse(statement->column_text(0)));
    auto found = std::ranges::find_if(batch->mutations,
                                      [&](const ContentMutation& stored) { return stored.center.id == member.center.id; });
    if (found == batch->mutations.end()) return failed(member_missing_text);
    *found = member;
    ORVANE_TRY(payload, serialize(*batch));
    // State and kind are tested again in the update, so the payload is replaced only while the row
    // is still in the phase the caller assumes.
    return run_one(connection, "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = ?3 AND kind = ?4",
                   [&](sqlite::Statement& s) { s.bind(1, operation_id).bind(2, *payload).bind(3, state_text).bind(4, kind); },
                   changed_state_text);
  });
}

// Validation shares the unit of work with the insert, so the journal row appears only if all
// members were valid against the database at that moment.
std::expected<void, LifecycleError> open_batch(const state::ManagedStorage& storage, std::string_view operation_id,
                                           const SourceConflictPreservationMutation& batch, std::string_view payload) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    for (const auto& member : batch.mutations) ORVANE_TRY_VOID(content_candidate::validate(connection, member));
    return Sql::run_bound(connection, "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, ?2, 'prepared', ?3)",
               [&](sqlite::Statement& s) { s.bind(1, operation_id).bind(2, kind).bind(3, payload); });
  });
}

std::expected<void, LifecycleError> commit_preserved_source_check(sqlite::Connection& connection,
                                                              const ContentMutation& member) {
  // A member without a check loses its stored one, because that row speaks of the artifact just
  // replaced. In a preservation the pending check is handed to the requested skill alone; the
  // other members are prepared without one.
  if (!member.source_check)
    return Sql::run_bound(connection, "DELETE FROM source_checks WHERE center_id = ?1",
               [&](sqlite::Statement& s) { s.bind(1, member.center.id); });
  // The check must name an artifact, and it must be this member's new one. A check bound to the
  // old hash would look out of date as soon as it was stored.
  if (!member.source_check->checked_artifact_hash) return failed(check_without_artifact_text);
  if (*member.source_check->checked_artifact_hash != member.new_artifact_hash) return failed(check_unbound_text);
  return source_check_commit::save_source_check_transaction(connection, member.center.id, *member.source_check);
}

// All database changes of the batch, for all members, happen in one unit of work together with the
// step to "committed". Recovery can therefore read the state as a plain answer: "prepared" means
// none of these changes took effect, "committed" means all of them did.
std::expected<void, LifecycleError> commit_batch(const state::ManagedStorage& storage, std::string_view operation_id,
                                             const SourceConflictPreservationMutation& batch) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    for (const auto& member : batch.mutations) {
      const std::string& id = member.center.id;
      const std::string& old_hash = member.center.artifact_hash;
      for (const auto& version : member.versions) {
        ORVANE_TRY_VOID(Sql::run_bound(connection,
                            "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, created_at)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            [&](sqlite::Statement& s) {
                              s.bind(1, version.id).bind(2, version.center_id).bind(3, version.artifact_hash);
                              s.bind(4, version.git_revision).bind(5, version.reason).bind(6, version.created_at);
                            }));
      }
      // The old hash in the condition is the concurrency test. With h1 expected and h2 new, a row
      // that meanwhile holds h3 does not match, and stale_text ends the whole batch.
      ORVANE_TRY_VOID(run_one(connection, "UPDATE centers SET artifact_hash = ?2 WHERE id = ?1 AND artifact_hash = ?3",
                              [&](sqlite::Statement& s) { s.bind(1, id).bind(2, member.new_artifact_hash).bind(3, old_hash); },
                              stale_text));
      // Applications recorded with a different hash keep it. Having no matching row is fine here,
      // since a skill need not be applied anywhere.
      ORVANE_TRY_VOID(Sql::run_bound(connection,
                          "UPDATE agent_applications SET applied_artifact_hash = ?2"
                          " WHERE center_id = ?1 AND applied_artifact_hash = ?3",
                          [&](sqlite::Statement& s) { s.bind(1, id).bind(2, member.new_artifact_hash).bind(3, old_hash); }));
      // The target is a path per skill and hash, not the shared artifact path, so two members with
      // the same new hash still get different targets.
      ORVANE_TRY(target, support::path_string(storage.working_path(id, member.new_artifact_hash)));
      ORVANE_TRY_VOID(Sql::run_bound(connection,
                          "UPDATE managed_entries SET expected_target_path = ?2, expected_artifact_hash = ?3"
                          " WHERE center_id = ?1 AND expected_artifact_hash = ?4",
                          [&](sqlite::Statement& s) {
                            s.bind(1, id).bind(2, *target).bind(3, member.new_artifact_hash).bind(4, old_hash);
                          }));
      ORVANE_TRY_VOID(content_candidate::commit(connection, member));
      ORVANE_TRY_VOID(entry_transitions::commit_entry_identities(connection, member));
      ORVANE_TRY_VOID(commit_preserved_source_check(connection, member));
    }
    // This comes last, and its condition lets a batch be committed once: a row that is no longer
    // "prepared" fails, and the member changes above fail with it.
    return run_one(connection, "UPDATE mutations SET state = 'committed' WHERE id = ?1 AND state = 'prepared'",
                   [&](sqlite::Statement& s) { s.bind(1, operation_id); }, no_longer_prepared_text);
  });
}

// --- file steps -------------------------------------------------------------------------------

std::expected<void, LifecycleError> finish_batch(const state::ManagedStorage& storage, std::string_view operation_id,
                                             const SourceConflictPreservationMutation& batch) {
  for (const auto& member : batch.mutations)
    for (const auto& transition : member.entries)
      if (transition.replacement) ORVANE_TRY_VOID(entry_text(transition.replacement->finish()));
  ORVANE_TRY_VOID(support::remove_entry_staging(storage, operation_id));
  // Pruning follows the end of the replacements and the removal of the staging, when the entries
  // no longer depend on the folders of the old content.
  for (const auto& member : batch.mutations)
    if (auto pruned = state::working_folders::prune(storage, member.center.id); !pruned)
      return std::unexpected(StoreError::of(pruned.error()));
  // The ref goes from the previous version to the last one recorded in the batch. With versions r1
  // and r2 the revision is r2; with none it is empty. A member without a git executable has no ref
  // to move.
  for (const auto& member : batch.mutations) {
    if (!member.git_executable) continue;
    std::optional<std::string> revision;
    if (!member.versions.empty()) revision = member.versions.back().git_revision;
    ORVANE_TRY_VOID(version_ledger::finalize_version_ref(storage, *member.git_executable, member.center.id,
                                                         member.previous_version_ref, revision));
  }
  // The old artifact is dealt with last among the steps that can fail, so the earlier steps still
  // find it in place.
  ORVANE_TRY_VOID(ManagedArtifactStore(storage).remove(batch.saved_artifact_hash));
  ORVANE_TRY_VOID(set_state(storage, operation_id, state::JournalState::Completed));
  // A leftover anchor is taken up by recovery and counted by the clean-up check meanwhile.
  for (const auto& member : batch.mutations) (void)entry_transitions::cleanup_anchors(member);
  return {};
}

// Works backwards through the batch: the members in reverse order, then the entry staging, and the
// new artifact at the end. The links have to be back on their old targets before the content they
// pointed to goes away.
std::expected<void, LifecycleError> rollback_batch_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                          const SourceConflictPreservationMutation& batch) {
  for (auto member = batch.mutations.rbegin(); member != batch.mutations.rend(); ++member)
    ORVANE_TRY_VOID(entry_transitions::rollback_entry_transitions_with_cleanup(storage, operation_id, *member, false));
  ORVANE_TRY_VOID(support::remove_entry_staging(storage, operation_id));
  const ManagedArtifactStore artifacts(storage);
  const state::StagedArtifact staged = staged_of(storage, operation_id, batch);
  // artifact_created was recorded before anything was staged. A directory that was absent then is
  // this batch's own and goes through rollback_committed. One that already existed belongs to
  // earlier work, so the plain rollback of the staged copy is used.
  ORVANE_TRY(undone, batch.artifact_created ? artifacts.rollback_committed(staged) : artifacts.rollback(staged));
  return {};
}

// --- the preservation -------------------------------------------------------------------------

std::expected<port::SourceConflictPreservationResult, port::CatalogMutationFailure> preserve_source_conflict(
    const state::ManagedStorage& storage, const port::SourceConflictPreservationRequest& request, const StepObserver& observe) {
  // Held until the function returns, so the comparisons, the disk steps and the database commit
  // all happen under one acquisition.
  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return std::unexpected(lock_failure(guard.error()));

  // The facts the preview showed must all still hold.
  ORVANE_TRY(skill, state::skill(storage, request.center_id));
  if (!*skill || (*skill)->artifact_hash != request.saved_artifact_hash) return failed(stale_text);
  ORVANE_TRY(stored, source_check_commit::source_check(storage, request.center_id));
  if (!*stored || *stored != request.expected_source_check) return failed(stale_text);
  // The stored check equals the expected one by now. This also ties the request's source revision
  // and content hash to that check, since the request carries them as separate fields.
  if ((*stored)->source_revision != request.source_revision ||
      (*stored)->observed_content_hash != request.source_content_hash)
    return failed(stale_text);
  const state::FileArtifactStore files(storage.content_root(), storage.file_system_handle());
  // Hashes the content as the agents see it now. If the user edited the files again after the
  // preview, the hash differs from the confirmed one and the request is stale.
  auto edited = agents::skill_content_files(storage, **skill);
  if (!edited) return std::unexpected(StoreError::of(edited.error()));
  if (!*edited || (*edited)->content_hash() != request.actual_content_hash) return failed(stale_text);

  std::map<std::string, const port::SourceConflictPreservationCenter*> listed;
  // A center listed twice counts once, with its first entry kept.
  for (const auto& center : request.centers) listed.emplace(center.id, &center);
  ORVANE_TRY(ids, skills_of_artifact(storage, request.saved_artifact_hash, request.actual_content_hash));
  // Equal counts alone prove little; together with the lookup in the loop below they show that
  // both sets are the same. With a and b found but a and c listed, the counts agree at 2 and the
  // lookup of b then fails.
  if (ids->size() != listed.size()) return failed(stale_text);

  SourceConflictPreservationMutation batch;
  batch.saved_artifact_hash = request.saved_artifact_hash;
  batch.new_artifact_hash = request.actual_content_hash;
  for (const auto& id : *ids) {
    ORVANE_TRY(center, state::skill(storage, id));
    const auto found = listed.find(id);
    if (!*center || found == listed.end() || found->second->name != (*center)->name) return failed(stale_text);
    std::optional<port::ContentSourceSnapshot> check;
    if (id == request.center_id) check = request.pending_source_check;
    ORVANE_TRY(member, prepare_content_mutation(storage, **center, request.actual_content_hash, reason_center_changes,
                                                request.git_executable, true, check));
    std::vector<fs::path> paths;
    for (const auto& transition : member->entries) paths.push_back(transition.entry_path);
    // Only this side is sorted, so the request has to carry its paths in sorted order. The same
    // paths in another order count as stale.
    std::ranges::sort(paths);
    if (paths != found->second->managed_entry_paths) return failed(stale_text);
    batch.mutations.push_back(std::move(*member));
  }
  content_contracts::FileContentBundle content = std::move(**edited);
  // The bundle takes the library's name for the skill, whatever name the edited content was read
  // under.
  content.name = (*skill)->name;
  std::error_code error;
  // This has to be measured before the stage and commit steps. Afterwards the directory exists in
  // either case, and rollback could no longer tell whether the batch created it.
  batch.artifact_created = !fs::is_directory(storage.artifact_path(batch.new_artifact_hash), error);

  // All members pass the policy and the scope check before the first write, so a refusal for the
  // last skill leaves nothing to undo for the first. A frozen agent is passed on as its own
  // refusal, not as a text.
  for (const auto& member : batch.mutations) {
    auto verdict = storage.validate_center_mutation(member.center.id);
    if (auto* frozen = std::get_if<state::FrozenAgentMutation>(&verdict)) return std::unexpected(std::move(*frozen));
    if (auto* failure = std::get_if<std::string>(&verdict)) return std::unexpected(std::move(*failure));
    ORVANE_TRY_VOID(storage.validate_scope(content::content_scope(member)));
  }

  const std::string operation_id = base::uuid_v7();
  // Side names are numbered across the whole batch: two skills' entries may share a folder.
  std::uint64_t counter = 0;
  // The replacements get their side paths here, before the payload is serialized, so the journal
  // names those paths before an entry is touched. Entries we do not control are skipped and use no
  // number: with two controlled entries in a and one in b, the numbers are 0 and 1, then 2.
  for (auto& member : batch.mutations) {
    for (auto& transition : member.entries) {
      if (!transition.controlled) continue;
      ORVANE_TRY(replacement, entry_text(em::Replacement::prepare(transition.entry_path, transition.new_target,
                                                                   operation_id, counter++)));
      transition.replacement = std::move(*replacement);
    }
  }
  ORVANE_TRY(payload, serialize(batch));
  // From here on a crash leaves a "prepared" row, which recovery rolls back. The disk work has to
  // stay below this line, or it could be left behind without a record.
  ORVANE_TRY_VOID(open_batch(storage, operation_id, batch, *payload));
  tell(observe, "save");

  auto staged = files.stage(operation_id, content);
  if (!staged) {
    // No entry has moved and no artifact was published yet, so marking the row is enough and the
    // full undo is not needed.
    ORVANE_TRY_VOID(set_state(storage, operation_id, state::JournalState::RolledBack));
    return std::unexpected(StoreError::of(staged.error()));
  }
  tell(observe, "stage");
  // The order inside matters: the artifact is published first, so that versions and links can
  // refer to it; the entries of all members follow; the database is switched at the end. A failure
  // at one of these points comes out as one result and is undone in one place.
  auto applied = [&]() -> std::expected<void, LifecycleError> {
    ORVANE_TRY_VOID(files.commit(*staged));
    tell(observe, "artifact");
    const JournalWriter writer = member_writer(state::JournalState::Prepared, observe);
    for (auto& member : batch.mutations) {
      // The versions and entry moves are recorded through the writer while they happen, and the
      // member in memory is changed as well. commit_batch and undo then use that updated batch,
      // not the payload first saved.
      ORVANE_TRY_VOID(prepare_content_versions_with(storage, operation_id, member, writer));
      ORVANE_TRY_VOID(entry_transitions::apply_entry_transitions_with(storage, operation_id, member, writer, observe));
    }
    return commit_batch(storage, operation_id, batch);
  }();
  if (!applied) return std::unexpected(undo(storage, operation_id, batch, std::move(applied.error())));
  tell(observe, "commit");
  // The preservation stands whatever the finish does: recovery completes the row at the next start.
  if (finish_batch(storage, operation_id, batch)) tell(observe, "finish");

  port::SourceConflictPreservationResult result;
  result.operation_id = operation_id;
  for (const auto& member : batch.mutations) result.affected.push_back(member.center.id);
  // Tells whether a git executable was supplied with the request. Without one the content is still
  // preserved.
  result.version_recorded = request.git_executable.has_value();
  return result;
}

// --- recovery ---------------------------------------------------------------------------------

std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload) {
  ORVANE_TRY(batch, parse(payload));
  state::Scope scope;
  for (const auto& member : batch->mutations) scope.merge(content::content_scope(member));
  return scope;
}

// Answers whether a side path of the batch is still on disk, stopping at the first one found.
// Where a replacement has a staged old entry, that path is tested; the anchor is tested only when
// there is none. A replacement with neither has nothing to clean.
std::expected<bool, LifecycleError> pending_cleanup(std::string_view payload) {
  ORVANE_TRY(batch, parse(payload));
  for (const auto& member : batch->mutations) {
    for (const auto& transition : member.entries) {
      if (!transition.replacement) continue;
      const auto& tested = transition.replacement->old_staging ? transition.replacement->old_staging
                                                               : transition.replacement->anchor;
      if (!tested) continue;
      ORVANE_TRY(present, entry_text(state::links::exists(*tested)));
      if (*present) return true;
    }
  }
  return false;
}

// The state in the row decides the direction. "prepared" is rolled back and the new state is
// returned, not written here. "completed" repeats the clean-up that may have been cut short and
// leaves the state alone. Otherwise the batch is committed and goes forward; finish_batch then
// writes "completed" itself, so nothing is returned.
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row) {
  ORVANE_TRY(batch, parse(row.payload));
  if (row.state == to_string(state::JournalState::Prepared)) {
    ORVANE_TRY_VOID(rollback_batch_filesystem(storage, row.id, *batch));
    return state::JournalState::RolledBack;
  }
  if (row.state == to_string(state::JournalState::Completed)) {
    for (const auto& member : batch->mutations) ORVANE_TRY_VOID(entry_transitions::cleanup_anchors(member));
    ORVANE_TRY_VOID(ManagedArtifactStore(storage).remove(batch->saved_artifact_hash));
    return std::nullopt;
  }
  const JournalWriter writer = member_writer(state::JournalState::Committed, {});
  // The database already names the new targets, so the links are completed before finish_batch
  // removes the staging and the old content. The writer records progress under "committed", the
  // state this row is in.
  for (auto& member : batch->mutations)
    ORVANE_TRY_VOID(entry_transitions::complete_content_links_with(storage, row.id, member, writer));
  ORVANE_TRY_VOID(finish_batch(storage, row.id, *batch));
  return std::nullopt;
}

namespace {

// Holds no state of its own: all it needs comes from the journal row, and a single instance can
// serve all rows of this kind.
class SourceConflictRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    return source_conflict::recover(storage, row);
  }
  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow& row) override {
    return pass_on<StoreError>(source_conflict::pending_cleanup(row.payload));
  }
  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    return source_conflict::pending_scope(row.payload);
  }
};

}  // namespace

// Recovery finds the handler by the kind stored in the row, so this must have run before rows left
// by an earlier process are recovered.
void register_source_conflict_recovery(state::ManagedStorage& storage) {
  storage.journal_handlers().register_handler(kind, std::make_shared<SourceConflictRecovery>());
}

}  // namespace orvane::persistence::lifecycle::source_conflict
