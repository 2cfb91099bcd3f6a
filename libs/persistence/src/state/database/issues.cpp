#include <exception>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/database/database_steps.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::state {
namespace issues {

// A completed row stops counting once its kind's check finds nothing left; it stays when
// clean-up remains, when the check fails, and when no handler can check it.
bool cleanup_remains(const ManagedStorage& storage, const JournalRow& row) {
  auto handler = storage.journal_handlers().find(row.kind);
  if (handler == nullptr) return true;
  try {
    auto remains = handler->pending_cleanup(storage, row);
    return !remains || *remains;
  } catch (const std::exception&) {
    return true;
  }
}

std::expected<std::vector<JournalRow>, StateError> unsettled_rows(const ManagedStorage& storage) {
  ORVANE_TRY(held, storage.state_store().persistence_connection());
  return DatabaseSql::of(journal::unsettled_rows(held->connection()));
}

std::expected<std::vector<JournalRow>, StateError> unfinished_rows(const ManagedStorage& storage) {
  ORVANE_TRY(held, storage.state_store().persistence_connection());
  return DatabaseSql::of(journal::unfinished_rows(held->connection()));
}

std::expected<std::vector<ManagedStorageIssue>, StateError> read(const ManagedStorage& storage) {
  ORVANE_TRY(rows, unsettled_rows(storage));
  // The checks may use the storage themselves: the connection lock is released by now.
  std::vector<ManagedStorageIssue> kept;
  for (auto& row : *rows) {
    if (row.state == to_string(JournalState::Completed) && !cleanup_remains(storage, row)) continue;
    kept.push_back({std::move(row.id), std::move(row.kind), std::move(row.state)});
  }
  return kept;
}

}  // namespace issues

std::expected<std::vector<ManagedStorageIssue>, StateError> ManagedStorage::issues() const {
  ORVANE_TRY(issues, issues::read(*this));
  ORVANE_TRY(missing, state_store_.missing_journal_change());
  if (*missing)
    issues->push_back({std::move((*missing)->id), std::string(journal_kind::state_database_older),
                       std::move((*missing)->state)});
  return std::move(*issues);
}

std::expected<MutationGuard, StateError> ManagedStorage::acquire_mutation() const {
  ORVANE_TRY(guard, mutation_coordinator_.acquire());
  // Completed rows never refuse a whole-library change, so their clean-up is not checked here.
  ORVANE_TRY(unfinished, issues::unfinished_rows(*this));
  if (!unfinished->empty()) return std::unexpected(StateError::incomplete_mutations(unfinished->size()));
  return std::move(*guard);
}

}  // namespace orvane::persistence::state
