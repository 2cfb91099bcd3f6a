/*
 * Commits a batch of subagent changes that touches both files and database rows, and settles such
 * commits when they were cut short. commit takes the mutation lock, plans a journal and stores it
 * as a prepared row before the first file step. The files are then published, and one unit of work
 * writes the subagent rows together with the state 'committed'. That state decides the direction
 * of recovery: a prepared row is rolled back, a committed one is finished. The handler at the end
 * offers the same settling to the storage's recovery.
 */
#include <memory>

#include "agents/native_failures.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/receipts.hpp"
#include "agents/subagent_port.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "state/database/journal_handlers.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "agents/subagent_uow.hpp"

namespace orvane::persistence::agents::native_configuration {
namespace {

using subagents::SubagentBatch;
using subagents::SubagentCommit;

std::unexpected<base::Error> commit_failure(std::string_view code) {
  return std::unexpected(base::Error(std::string(code)));
}

// An observer is optional; calling an empty function object would throw.
void notify(const StepObserver& after_step, std::string_view step) {
  if (after_step) after_step(step);
}

// Runs one statement of the journal row inside its own unit of work.
std::expected<void, AgentsError> journal_statement(const state::ManagedStorage& storage, std::string_view sql,
                                                   std::string_view id, std::string_view value) {
  return storage.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, base::Error> {
    if (!connection.run(sql, id, value)) return std::unexpected(subagent_port::sql_error());
    return {};
  });
}

// The update does not look at the former state, so the right order of states rests on the callers.
std::expected<void, AgentsError> state_step(const state::ManagedStorage& storage, std::string_view id, state::JournalState state) {
  return journal_statement(storage, "UPDATE mutations SET state=?2 WHERE id=?1", id, to_string(state));
}

// Answers a repeated request from its receipt without doing the work again. A request that was
// seen but has no operation to show is reported as invalid state.
std::expected<SubagentCommit, AgentsError> answer_applied(const state::ManagedStorage& storage, std::string_view id) {
  ORVANE_TRY(operation, receipts::operation(storage, id));
  if (!*operation) return commit_failure(subagents::subagent_state_invalid_code);
  return SubagentCommit{(*operation)->operation_id, (*operation)->cleanup_pending};
}

// A lock still held when the wait ends gives the busy code, so a caller can tell it from a lock
// that could not be taken at all; the lock's own message is kept in both cases. The guard outlives
// the coordinator made here, and the caller has to keep it for as long as the work lasts.
std::expected<state::MutationGuard, AgentsError> take_lock(const state::ManagedStorage& storage, std::chrono::milliseconds wait) {
  // Every acquisition opens the lock file anew, so a coordinator of our own with a shorter
  // wait excludes exactly as the storage's does.
  state::MutationCoordinator coordinator(storage.mutation_coordinator().lock_path(), wait);
  auto guard = coordinator.acquire();
  if (guard) return std::move(*guard);
  const auto code = guard.error().kind() == state::StateError::Kind::Busy ? subagents::busy_code : subagents::state_failed_code;
  return std::unexpected(base::Error(std::string(code), std::string(guard.error().message())));
}

state::Scope journal_scope(const subagents::SubagentMutation& mutation) {
  state::Scope scope;
  scope.include_subagents(mutation);
  return scope;
}

}  // namespace

// Has to cover the same keys and paths that pending_scope reads back from the stored journal,
// since commit checks this scope before it starts. A file that a step changes but that is not
// named here would go unchecked.
state::Scope scope(const SubagentBatch& batch) {
  state::Scope result = journal_scope(batch.mutation);
  for (const auto& change : batch.native_changes) result.paths.insert(change.path);
  return result;
}

std::expected<state::Scope, AgentsError> pending_scope(std::string_view payload) {
  auto journal = read_journal(payload);
  if (!journal) return commit_failure(subagent_recovery_conflict_code);
  state::Scope result = journal_scope(journal->mutation);
  for (const auto& file : journal->files) result.paths.insert(file.path);
  return result;
}

// Stops at the first leftover. A file whose staging name is gone but whose backup is still there
// gives true, and so does a name whose existence cannot be told, so doubt leads to another
// clean-up and not to a skipped one.
std::expected<bool, AgentsError> pending_cleanup(std::string_view payload) {
  auto journal = read_journal(payload);
  if (!journal) return commit_failure(subagent_recovery_conflict_code);
  for (const auto& file : journal->files) {
    auto staging = state::links::exists(file.staging);
    if (!staging || *staging) return true;
    if (!file.backup) continue;
    auto backup = state::links::exists(file.backup->backup);
    if (!backup || *backup) return true;
  }
  return false;
}

// Expects the journal to be stored already as a prepared row under the batch's request id. The
// steps run in a lambda called on the spot, so a failure in any of them arrives at the one place
// that undoes the files.
std::expected<void, AgentsError> commit_prepared_native(const state::ManagedStorage& storage, const SubagentBatch& batch,
                                                        Journal& journal, const subagents::SubagentCommitCheck& check,
                                                        const StepObserver& after_step) {
  const std::string& id = batch.request_id;
  // Writes the journal's progress into the row as the file steps go on, so that recovery after a
  // sudden stop knows the identities recorded so far.
  auto save = [&](const Journal& progress) -> std::expected<void, base::Error> {
    ORVANE_TRY(payload, serialize(progress));
    return journal_statement(storage, "UPDATE mutations SET payload=?2 WHERE id=?1", id, *payload);
  };
  auto applied = [&]() -> std::expected<void, base::Error> {
    ORVANE_TRY_VOID(apply_with_save(journal, save, after_step));
    // The caller's check ran once before planning; it runs again now that the files are in place,
    // as the last chance to refuse before the database changes. The files are validated after it,
    // so a change made meanwhile is noticed.
    if (check) ORVANE_TRY_VOID(check());
    ORVANE_TRY_VOID(validate_applied(journal));
    return storage.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, base::Error> {
      // The subagent rows and the state change belong to one unit of work. If they were split, a
      // stop in between could leave rows written for a request that recovery then rolls back.
      ORVANE_TRY_VOID(subagent_port::write(connection, batch.mutation));
      auto statement = connection.prepare("UPDATE mutations SET state='committed' WHERE id=?1");
      if (!statement) return std::unexpected(subagent_port::sql_error());
      statement->bind(1, id);
      if (!statement->run()) return std::unexpected(subagent_port::sql_error());
      return {};
    });
  }();
  if (applied) return {};

  // When the undo fails too, the row stays prepared, so recovery will meet it again. The code
  // becomes the recovery conflict, and the message carries both failures.
  if (auto undone = rollback(journal); !undone)
    return std::unexpected(base::Error(std::string(subagent_recovery_conflict_code),
                                       std::string(applied.error().message()) + "; the undo failed: " +
                                           std::string(undone.error().message())));
  // Marked only once the files are back; marked earlier, a stop in between would leave a row that
  // recovery passes over.
  ORVANE_TRY_VOID(state_step(storage, id, state::JournalState::RolledBack));
  return std::unexpected(applied.error());
}

std::expected<SubagentCommit, AgentsError> commit(const state::ManagedStorage& storage, const SubagentBatch& batch,
                                                  const subagents::SubagentCommitCheck& check,
                                                  std::chrono::milliseconds lock_wait, const StepObserver& after_step) {
  const std::string& id = batch.request_id;
  if (!base::is_uuid(id) || batch.fingerprint.empty()) return commit_failure(invalid_application_request_code);
  // This first look needs no lock, so a repeat of a finished request gets its answer even while
  // another commit is running.
  ORVANE_TRY(seen, receipts::request(storage, id, batch.fingerprint));
  if (*seen) return answer_applied(storage, id);

  ORVANE_TRY(guard, take_lock(storage, lock_wait));
  // The same request may have been committed by someone else during the wait for the lock, so the
  // look is repeated now that it is held.
  ORVANE_TRY(seen_locked, receipts::request(storage, id, batch.fingerprint));
  if (*seen_locked) return answer_applied(storage, id);

  // The failure is told apart by its message: required recovery keeps its own code, and anything
  // else becomes the general state failure.
  if (auto free = storage.validate_scope(scope(batch)); !free) {
    const auto code = free.error().message() == state::application_recovery_required_code ? state::application_recovery_required_code
                                                                         : subagents::state_failed_code;
    return std::unexpected(base::Error(std::string(code), free.error().message()));
  }
  // A refusal here, in the validation or in the planning costs nothing to undo, as no row is
  // stored and no file changed yet.
  if (check) ORVANE_TRY_VOID(check());
  ORVANE_TRY_VOID(subagent_port::validate(storage, batch.mutation));
  ORVANE_TRY(journal, prepare(batch));

  // The row has to exist before the first file step. Without it, a stop during that step would
  // leave files that no journal speaks of.
  ORVANE_TRY(payload, serialize(*journal));
  ORVANE_TRY_VOID(storage.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, base::Error> {
    auto statement = connection.prepare("INSERT INTO mutations(id,kind,state,payload) VALUES(?1,?2,'prepared',?3)");
    if (!statement) return std::unexpected(subagent_port::sql_error());
    statement->bind(1, id).bind(2, subagents::configure_subagents_kind).bind(3, *payload);
    if (!statement->run()) return std::unexpected(subagent_port::sql_error());
    return {};
  }));
  notify(after_step, "insert");

  ORVANE_TRY_VOID(commit_prepared_native(storage, batch, *journal, check, after_step));
  notify(after_step, "commit");

  // The request stands from here on; a clean-up that fails is left to recovery.
  const bool cleaned = finish(*journal).has_value() && state_step(storage, id, state::JournalState::Completed).has_value();
  // When finish or the state update fails, the row stays 'committed' and the caller still gets
  // success, with clean-up reported as pending.
  return SubagentCommit{id, !cleaned};
}

std::expected<std::optional<state::JournalState>, AgentsError> recover_row(const state::JournalRow& row) {
  const auto state = state::parse_journal_state(row.state);
  // A state that does not parse is treated like a rolled back one: the row is left as it is and no
  // new state is returned.
  if (!state || *state == state::JournalState::RolledBack) return std::nullopt;
  // A completed row is normally done. If a staging name or backup is still there, it goes on to
  // finish below and is returned as completed again.
  if (*state == state::JournalState::Completed) {
    ORVANE_TRY(pending, pending_cleanup(row.payload));
    if (!*pending) return std::nullopt;
  }
  auto journal = read_journal(row.payload);
  if (!journal)
    return std::unexpected(base::Error(std::string(subagent_recovery_conflict_code),
                                       "subagent_recovery_conflict: the journal does not read: " +
                                           std::string(journal.error().message())));
  // A prepared row never reached the unit of work that writes the subagent rows, so undoing the
  // files is enough.
  if (*state == state::JournalState::Prepared) {
    ORVANE_TRY_VOID(rollback(*journal));
    return state::JournalState::RolledBack;
  }
  // From here the database already holds the change, so the only way is forward: the leftovers are
  // dropped and the published files stay.
  ORVANE_TRY_VOID(finish(*journal));
  return state::JournalState::Completed;
}

}  // namespace orvane::persistence::agents::native_configuration

namespace orvane::persistence::agents {
namespace {

// Fits the journal steps to the storage's handler interface. It keeps no state and uses the row
// alone, leaving the storage argument aside; its own part is turning the errors into StoreError.
class SubagentRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow& row) override {
    auto settled = native_configuration::recover_row(row);
    if (!settled) return std::unexpected(StoreError::of(settled.error()));
    return *settled;
  }

  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow& row) override {
    auto pending = native_configuration::pending_cleanup(row.payload);
    if (!pending) return std::unexpected(StoreError::of(pending.error()));
    return *pending;
  }

  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    auto scope = native_configuration::pending_scope(row.payload);
    if (!scope) return std::unexpected(StoreError::of(scope.error()));
    return std::move(*scope);
  }
};

}  // namespace

// Has to be called before recovery meets a row of this kind. The kind registered here must equal
// the one commit inserts, or the rows would not find this handler.
void register_subagent_recovery(state::ManagedStorage& storage) {
  storage.journal_handlers().register_handler(state::journal_kind::configure_subagents, std::make_shared<SubagentRecovery>());
}

}  // namespace orvane::persistence::agents
