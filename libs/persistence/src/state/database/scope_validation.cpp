/*
 * Refuses a change that could touch what an unfinished journal row still holds. The acquire
 * functions take the mutation lock first, then read from the database what the change reaches,
 * then compare that with the unfinished rows; in this order, no other holder of the lock can add a
 * row between the check and the change. The guard they return carries the lock on to the caller,
 * and a failure at a later step releases it. A row whose scope cannot be learned counts as
 * overlapping everything.
 */
#include <exception>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/database/database_steps.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::state {
namespace {

// A missing handler, a failed answer and a thrown std::exception all end as nullopt, which
// validate_scope takes as a refusal.
std::optional<Scope> pending_scope(const ManagedStorage& storage, const JournalRow& row) {
  auto handler = storage.journal_handlers().find(row.kind);
  if (handler == nullptr) return std::nullopt;
  try {
    auto scope = handler->pending_scope(storage, row);
    if (!scope) return std::nullopt;
    return std::move(*scope);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The connection lock for the scope reads; a poisoned lock is `Unreadable` with the library
// repository's text.
std::expected<ConnectionLock, StateError> scope_connection(const StateStore& store) {
  auto held = store.connection();
  if (!held) return std::unexpected(base::caused_by(StateError::unreadable(std::string(held.error().message())), held.error()));
  return std::move(*held);
}

}  // namespace

// The answer holds only as long as the caller keeps the mutation lock. The connection lock is
// released once the rows are read, so handlers may take it themselves.
std::expected<void, StateError> ManagedStorage::validate_scope(const Scope& requested) const {
  // Completed rows never block a change, so their clean-up is not checked here.
  ORVANE_TRY(unfinished, displayed(issues::unfinished_rows(*this)));
  // validate_candidate_scope recognises a refusal by this exact text; with another text it would
  // report the refusal as unreadable.
  const StoreError refused{std::string(application_recovery_required_code)};
  for (const auto& row : *unfinished) {
    auto pending = pending_scope(*this, row);
    if (!pending) return std::unexpected(refused);
    // A row that names no skill, subagent or agent cannot be told apart from anything.
    if (pending->center_ids.empty() && pending->subagent_ids.empty() && pending->agent_ids.empty())
      return std::unexpected(refused);
    if (requested.overlaps(*pending)) return std::unexpected(refused);
  }
  return {};
}

// With names_count, a skill counts when it shares an item's name key or has the item among its
// origins; without it, only the origins count.
std::expected<Scope, StateError> ManagedStorage::candidate_scope(const std::vector<std::string>& item_ids,
                                                                       bool names_count) const {
  ORVANE_TRY(held, scope_connection(state_store_));
  auto& connection = held->connection();

  ORVANE_TRY(item_name, DatabaseSql::prepare(connection, "SELECT name FROM items WHERE id = ?1"));
  // Every center is a skill: naming the kind lets the name's index find it, where the name alone
  // read every center.
  ORVANE_TRY(centers, DatabaseSql::prepare(
      connection,
      "SELECT id,normalized_name FROM centers WHERE (?3 AND kind = 'skill' AND normalized_name = ?1) OR id IN "
      "(SELECT center_id FROM origins WHERE item_id = ?2)"));
  ORVANE_TRY(entries,
             DatabaseSql::prepare(connection, "SELECT agent_id, entry_path FROM managed_entries WHERE center_id = ?1"));

  Scope scope;
  for (const auto& item_id : item_ids) {
    scope.item_ids.insert(item_id);
    // A stepped SQLite statement takes new bindings only after a reset.
    item_name->reset();
    item_name->bind(1, item_id);
    ORVANE_TRY(named, DatabaseSql::step(*item_name));
    // An id without a row stays in item_ids but adds nothing else.
    if (!*named) continue;
    const std::string key = content_contracts::name_key(item_name->column_text(0));
    if (names_count) scope.skill_name_keys.insert(key);

    centers->reset();
    centers->bind(1, key).bind(2, item_id).bind(3, names_count);
    while (true) {
      ORVANE_TRY(center, DatabaseSql::step(*centers));
      if (!*center) break;
      const std::string center_id = centers->column_text(0);
      scope.center_ids.insert(center_id);
      // Added even without names_count, as the stored key may differ from the item's own.
      scope.skill_name_keys.insert(centers->column_text(1));
      entries->reset();
      entries->bind(1, center_id);
      while (true) {
        ORVANE_TRY(entry, DatabaseSql::step(*entries));
        if (!*entry) break;
        scope.agent_ids.insert(entries->column_text(0));
        scope.paths.insert(std::filesystem::path(entries->column_text(1)));
      }
    }
  }
  return scope;
}

std::expected<void, StateError> ManagedStorage::validate_candidate_scope(const Scope& scope) const {
  auto valid = validate_scope(scope);
  if (valid) return {};
  // The count is a fixed 1 because validate_scope stops at the first row that refuses.
  if (valid.error().message() == application_recovery_required_code)
    return std::unexpected(StateError::incomplete_mutations(1));
  return std::unexpected(base::caused_by(StateError::unreadable(valid.error().message()), valid.error()));
}

std::expected<MutationGuard, StateError> ManagedStorage::acquire_candidate_mutation(
    const std::vector<std::string>& item_ids) const {
  ORVANE_TRY(guard, mutation_coordinator_.acquire());
  ORVANE_TRY(scope, candidate_scope(item_ids, true));
  ORVANE_TRY_VOID(validate_candidate_scope(*scope));
  return std::move(*guard);
}

std::expected<MutationGuard, StateError> ManagedStorage::acquire_source_mutation(std::string_view source_id) const {
  ORVANE_TRY(guard, mutation_coordinator_.acquire());
  std::vector<std::string> item_ids;
  {
    // candidate_scope takes the connection lock itself, so this block must let go of it first.
    ORVANE_TRY(held, scope_connection(state_store_));
    ORVANE_TRY(statement, DatabaseSql::prepare(held->connection(), "SELECT id FROM items WHERE source_id = ?1"));
    statement->bind(1, source_id);
    while (true) {
      ORVANE_TRY(row, DatabaseSql::step(*statement));
      if (!*row) break;
      item_ids.push_back(statement->column_text(0));
    }
  }
  // A skill that merely shares a name with one of the source's items does not block the change.
  ORVANE_TRY(scope, candidate_scope(item_ids, false));
  ORVANE_TRY_VOID(validate_candidate_scope(*scope));
  return std::move(*guard);
}

}  // namespace orvane::persistence::state
