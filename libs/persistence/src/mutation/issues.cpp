#include <exception>

#include "orvane/persistence/storage/managed_storage.hpp"

namespace orvane::persistence {
namespace issues {

namespace {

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

}  // namespace

std::expected<std::vector<ManagedStorageIssue>, PersistenceError> read(const ManagedStorage& storage) {
  std::vector<JournalRow> rows;
  {
    auto held = storage.state_store().persistence_connection();
    if (!held) return std::unexpected(held.error());
    auto selected = journal::unsettled_rows(held->connection());
    if (!selected) return std::unexpected(PersistenceError::from_sqlite(selected.error()));
    rows = std::move(*selected);
  }
  // The checks may use the storage themselves: the connection lock is released by now.
  std::vector<ManagedStorageIssue> kept;
  for (auto& row : rows) {
    if (row.state == to_string(JournalState::Completed) && !cleanup_remains(storage, row)) continue;
    kept.push_back({std::move(row.id), std::move(row.kind), std::move(row.state)});
  }
  return kept;
}

}  // namespace issues

std::expected<std::vector<ManagedStorageIssue>, PersistenceError> ManagedStorage::issues() const {
  return issues::read(*this);
}

std::expected<MutationGuard, PersistenceError> ManagedStorage::acquire_mutation() const {
  auto guard = mutation_coordinator_.acquire();
  if (!guard) return std::unexpected(guard.error());
  auto found = issues::read(*this);
  if (!found) return std::unexpected(found.error());
  std::uint64_t unfinished = 0;
  for (const auto& issue : *found)
    if (issue.state != to_string(JournalState::Completed)) ++unfinished;
  if (unfinished > 0) return std::unexpected(PersistenceError::incomplete_mutations(unfinished));
  return std::move(*guard);
}

}  // namespace orvane::persistence
