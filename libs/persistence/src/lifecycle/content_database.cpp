/*
 * Writes the database side of a change to a skill's content: the journal row in mutations and the
 * rows that follow the new artifact hash. A change is saved as prepared, may have its payload
 * replaced in that state, and is then committed in one unit of work with its versions, agent rows,
 * origin, link identities and source check. Saving and committing both compare the change with the
 * rows it was planned from, so one built on old data ends in an error. Once committed, the payload
 * can still be replaced under that state.
 */
#include "lifecycle/content_database.hpp"

#include <functional>
#include <optional>

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "lifecycle/bound_statements.hpp"
#include "lifecycle/support.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"

namespace orvane::persistence::lifecycle {

using content::ContentMutation;

namespace {

using bound_statements::Sql;
using bound_statements::run_one;

// The skill's row as the library lists it, read on the caller's connection.
std::expected<std::optional<content_contracts::CenterSnapshot>, LifecycleError> skill_row(sqlite::Connection& connection,
                                                                                      std::string_view center_id) {
  // The lowest item_id stands for the origin when a skill has several, so repeated reads give the
  // same snapshot and can be compared in save. A row of another kind is treated as absent.
  ORVANE_TRY(statement, Sql::prepare_bound(connection,
                                 "SELECT id, name, artifact_hash, (SELECT item_id FROM origins WHERE center_id = centers.id"
                                 " ORDER BY item_id LIMIT 1) FROM centers WHERE id = ?1 AND kind = 'skill'",
                                 [&](sqlite::Statement& s) { s.bind(1, center_id); }));
  ORVANE_TRY(row, Sql::step(*statement));
  if (!*row) return std::nullopt;
  // The fields are filled by position, so the column order of the query and the order of the
  // snapshot's members must change together.
  return content_contracts::CenterSnapshot{statement->column_text(0), content_contracts::ContentKind::Skill,
                                           statement->column_text(1), statement->column_text(2),
                                           statement->column_optional_text(3)};
}

// The SQL names the state the row must be in, and run_one insists on one changed row. A mutation
// that has moved on, or an unknown id, therefore fails with the given text and keeps its payload.
std::expected<void, LifecycleError> update_payload(const state::ManagedStorage& storage, std::string_view operation_id,
                                               const ContentMutation& mutation, std::string_view sql,
                                               std::string_view text) {
  // Serializing comes before the unit of work is opened, so a payload that cannot be written as
  // text leaves the database untouched.
  ORVANE_TRY(payload, content::serialize(mutation));
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    return run_one(connection, sql, [&](sqlite::Statement& s) { s.bind(1, operation_id).bind(2, *payload); }, text);
  });
}

}  // namespace

namespace content_database {

// Unlike the payload updates, this asks neither for a former state nor for a changed row, so the
// caller must know that the move is allowed.
std::expected<void, LifecycleError> set_state(const state::ManagedStorage& storage, std::string_view operation_id,
                                          std::string_view state) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) {
    return Sql::run_bound(connection, "UPDATE mutations SET state = ?2 WHERE id = ?1",
               [&](sqlite::Statement& s) { s.bind(1, operation_id).bind(2, state); });
  });
}

// Checking the skill and inserting the journal row share one unit of work, so the row that was
// compared is the one the prepared change rests on.
std::expected<void, LifecycleError> save(const state::ManagedStorage& storage, std::string_view operation_id,
                                     std::string_view kind, const ContentMutation& mutation) {
  ORVANE_TRY(payload, content::serialize(mutation));
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    ORVANE_TRY(current, skill_row(connection, mutation.center.id));
    // The whole snapshot is compared, not just the hash: a renamed skill or another first origin
    // makes the change stale, and so does a deleted skill.
    if (!*current || **current != mutation.center) return std::unexpected(std::string(state_stale_text));
    // A candidate that is already out of date is refused here, before a journal row exists that
    // would have to be recovered.
    ORVANE_TRY_VOID(content_candidate::validate(connection, mutation));
    return Sql::run_bound(connection, "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, ?2, 'prepared', ?3)",
               [&](sqlite::Statement& s) { s.bind(1, operation_id).bind(2, kind).bind(3, *payload); });
  });
}

// For the time before the commit, when the steps of a change add to what the payload records;
// after the commit this fails and update_committed takes its place.
std::expected<void, LifecycleError> update_prepared(const state::ManagedStorage& storage, std::string_view operation_id,
                                                const ContentMutation& mutation) {
  return update_payload(storage, operation_id, mutation,
                        "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'prepared'", no_longer_prepared_text);
}

std::expected<void, LifecycleError> update_committed(const state::ManagedStorage& storage, std::string_view operation_id,
                                                 const ContentMutation& mutation) {
  return update_payload(storage, operation_id, mutation,
                        "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'committed'", no_longer_committed_text);
}

// The content rows and the committed state are written together. A failure in the first step
// returns before the state is touched, so the journal does not call a change committed whose rows
// were not written.
std::expected<void, LifecycleError> commit(const state::ManagedStorage& storage, std::string_view operation_id,
                                       const ContentMutation& mutation) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    ORVANE_TRY_VOID(write_content_database(storage, connection, mutation));
    return Sql::run_bound(connection, "UPDATE mutations SET state = 'committed' WHERE id = ?1",
               [&](sqlite::Statement& s) { s.bind(1, operation_id); });
  });
}

// Runs on the caller's connection and opens no unit of work itself, so the caller must hold one
// for an error halfway to undo the earlier statements. The order matters: the managed entries must
// have their new target path before the link identities are stored.
std::expected<void, LifecycleError> write_content_database(const state::ManagedStorage& storage, sqlite::Connection& connection,
                                                       const ContentMutation& mutation) {
  const std::string& center_id = mutation.center.id;
  for (const auto& version : mutation.versions) {
    ORVANE_TRY_VOID(Sql::run_bound(connection,
                        "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, created_at)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        [&](sqlite::Statement& s) {
                          s.bind(1, version.id).bind(2, version.center_id).bind(3, version.artifact_hash);
                          s.bind(4, version.git_revision).bind(5, version.reason).bind(6, version.created_at);
                        }));
  }
  // The old hash in the condition guards against a skill that changed since the plan. For a change
  // from A to B the row must still hold A; if it holds C, no row matches and center_changed_text
  // is returned.
  ORVANE_TRY_VOID(run_one(connection, "UPDATE centers SET artifact_hash = ?2 WHERE id = ?1 AND artifact_hash = ?3",
                          [&](sqlite::Statement& s) {
                            s.bind(1, center_id).bind(2, mutation.new_artifact_hash).bind(3, mutation.center.artifact_hash);
                          },
                          center_changed_text));
  // No row count is asked for here or for the managed entries, because a skill that is applied to
  // no agent is a normal case.
  ORVANE_TRY_VOID(Sql::run_bound(connection, "UPDATE agent_applications SET applied_artifact_hash = ?2 WHERE center_id = ?1",
                      [&](sqlite::Statement& s) { s.bind(1, center_id).bind(2, mutation.new_artifact_hash); }));
  // The path is made from the new hash, so the entries' expected target and expected hash are
  // moved in the same statement and keep naming the same content.
  ORVANE_TRY(target, support::path_string(storage.working_path(center_id, mutation.new_artifact_hash)));
  ORVANE_TRY_VOID(Sql::run_bound(connection,
                      "UPDATE managed_entries SET expected_target_path = ?2, expected_artifact_hash = ?3 WHERE center_id = ?1",
                      [&](sqlite::Statement& s) { s.bind(1, center_id).bind(2, *target).bind(3, mutation.new_artifact_hash); }));
  ORVANE_TRY_VOID(content_candidate::commit(connection, mutation));
  // Has to follow the update of managed_entries, since commit_entry_identity finds its row by the
  // new target path.
  ORVANE_TRY_VOID(entry_transitions::commit_entry_identities(connection, mutation));
  // A change without a check result removes the stored one, which was made for the earlier state
  // of the skill and would otherwise remain beside the new hash.
  if (!mutation.source_check) {
    return Sql::run_bound(connection, "DELETE FROM source_checks WHERE center_id = ?1",
               [&](sqlite::Statement& s) { s.bind(1, center_id); });
  }
  return source_check_commit::save_source_check_transaction(connection, center_id, *mutation.source_check);
}

std::expected<bool, LifecycleError> has_version(const state::ManagedStorage& storage, std::string_view center_id,
                                            std::string_view artifact_hash) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare_bound(held->connection(),
                                 "SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1 AND artifact_hash = ?2)",
                                 [&](sqlite::Statement& s) { s.bind(1, center_id).bind(2, artifact_hash); }));
  ORVANE_TRY(row, Sql::step(*statement));
  // EXISTS gives one row holding 0 or 1, so the value has to be read; the presence of a row says
  // nothing.
  return *row && statement->column_int64(0) != 0;
}

}  // namespace content_database

namespace content_candidate {

// A change without a candidate passes unchecked. Otherwise the item and its source must both still
// be present and the item must have a content hash.
std::expected<void, LifecycleError> validate(sqlite::Connection& connection, const ContentMutation& mutation) {
  if (!mutation.candidate_item_id) return {};
  ORVANE_TRY(statement, Sql::prepare_bound(connection,
                                 "SELECT i.content_hash FROM items i JOIN sources s ON s.id = i.source_id"
                                 " WHERE i.id = ?1 AND i.present = 1 AND s.present = 1",
                                 [&](sqlite::Statement& s) { s.bind(1, *mutation.candidate_item_id); }));
  ORVANE_TRY(row, Sql::step(*statement));
  const auto hash = *row ? statement->column_optional_text(0) : std::nullopt;
  // A NULL hash, like a vanished item, is stale. An empty one is accepted without comparison, and
  // any other must equal the new hash: with a new hash B, an item now at C is refused.
  if (!hash || (!hash->empty() && *hash != mutation.new_artifact_hash)) {
    return std::unexpected(std::string(stale_candidate_text));
  }
  return {};
}

std::expected<void, LifecycleError> commit(sqlite::Connection& connection, const ContentMutation& mutation) {
  // Checked again although save did so, because the item or its source may have changed between
  // preparing and committing.
  ORVANE_TRY_VOID(validate(connection, mutation));
  if (!mutation.candidate_item_id) return {};
  // Both statements below take the same two parameters, so they share this binding.
  const auto pair = [&](sqlite::Statement& s) { s.bind(1, mutation.center.id).bind(2, *mutation.candidate_item_id); };
  // Must run before the delete, since the subquery reads the very origins that the delete removes.
  // With origins x and y and candidate y, the decision on x goes back to pending, then the link to
  // x is dropped.
  ORVANE_TRY_VOID(Sql::run_bound(connection,
                      "UPDATE decisions SET decision = 'pending' WHERE item_id IN"
                      " (SELECT item_id FROM origins WHERE center_id = ?1 AND item_id != ?2)",
                      pair));
  ORVANE_TRY_VOID(Sql::run_bound(connection, "DELETE FROM origins WHERE center_id = ?1 AND item_id != ?2", pair));
  // Only a failure matters here; the returned value is not used.
  ORVANE_TRY(associated, lifecycle::library::associate_origin_transaction(connection, mutation.center.id, *mutation.candidate_item_id));
  return {};
}

}  // namespace content_candidate

namespace entry_transitions {

// Records the identity of a link only after finding that same link on disk, so the database does
// not take over an entry that something else has put at the path.
std::expected<void, LifecycleError> commit_entry_identity(sqlite::Connection& connection, std::string_view center_id,
                                                      const EntryTransition& transition,
                                                      const state::EntryIdentity& staged) {
  const std::string recovery_required(state::application_recovery_required);
  auto current = state::links::identity(transition.entry_path);
  // An identity that cannot be read is passed on as its own error; one that was read but differs
  // asks for recovery.
  if (!current) return std::unexpected(StoreError::of(current.error()));
  if (*current != staged) return std::unexpected(recovery_required);
  ORVANE_TRY(target, support::path_string(transition.new_target));
  // The target path in the condition ties the identity to the new content. If the agent's row is
  // gone or points elsewhere, no row changes and recovery is asked for.
  return run_one(connection,
                 "UPDATE managed_entries SET entry_identity_json = ?3"
                 " WHERE center_id = ?1 AND agent_id = ?2 AND expected_target_path = ?4",
                 [&](sqlite::Statement& s) {
                   s.bind(1, center_id).bind(2, transition.agent_id);
                   s.bind(3, state::links::to_json_text(staged)).bind(4, *target);
                 },
                 recovery_required);
}

std::expected<void, LifecycleError> commit_entry_identities(sqlite::Connection& connection, const ContentMutation& mutation) {
  for (const auto& transition : mutation.entries) {
    // An entry that is not controlled has no identity to store and is skipped, while a controlled
    // one must carry the identity of its staged replacement.
    if (!transition.controlled) continue;
    if (!transition.replacement || !transition.replacement->staged) {
      return std::unexpected(std::string(state::application_recovery_required));
    }
    ORVANE_TRY_VOID(commit_entry_identity(connection, mutation.center.id, transition, *transition.replacement->staged));
  }
  return {};
}

}  // namespace entry_transitions

namespace source_check_commit {

// Expects an open unit of work on the connection. The three checks come before the write, so a
// refused result leaves the stored one as it was.
std::expected<void, LifecycleError> save_source_check_transaction(sqlite::Connection& connection, std::string_view center_id,
                                                              const catalog::port::ContentSourceSnapshot& check) {
  using State = catalog::port::ContentSourceState;
  if (!check.checked_artifact_hash) return std::unexpected(std::string("source check is missing its center Artifact hash"));
  if (!check.checked_at) return std::unexpected(std::string("source check is missing its timestamp"));
  // These two states say that no comparison took place, so there is no result to keep.
  if (check.state == State::Unchecked || check.state == State::NoSource) {
    return std::unexpected(std::string("only completed source checks can be persisted"));
  }
  // The conflict clause keeps one row per skill: a later check replaces the earlier one in full.
  // The read token is set to NULL in both branches, so a token from an earlier row does not
  // outlive it.
  return Sql::run_bound(connection,
             "INSERT INTO source_checks (center_id, state, checked_artifact_hash, source_revision, observed_content_hash,"
             " read_token_json, confirmation, error_code, checked_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8)"
             " ON CONFLICT(center_id) DO UPDATE SET state = excluded.state,"
             " checked_artifact_hash = excluded.checked_artifact_hash, source_revision = excluded.source_revision,"
             " observed_content_hash = excluded.observed_content_hash, read_token_json = NULL,"
             " confirmation = excluded.confirmation, error_code = excluded.error_code, checked_at = excluded.checked_at",
             [&](sqlite::Statement& s) {
               s.bind(1, center_id).bind(2, catalog::port::to_string(check.state)).bind(3, *check.checked_artifact_hash);
               s.bind(4, check.source_revision).bind(5, check.observed_content_hash).bind(6, check.confirmation);
               s.bind(7, check.reason_code).bind(8, *check.checked_at);
             });
}

}  // namespace source_check_commit

}  // namespace orvane::persistence::lifecycle
