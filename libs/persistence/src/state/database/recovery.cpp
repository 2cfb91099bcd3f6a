#include "orvane/persistence/state/recovery.hpp"

#include <algorithm>
#include <exception>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "state/database/journal_mark.hpp"
#include "state/content/staging_sweep.hpp"
#include "state/database/database_steps.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::state {

const std::vector<std::string_view>& recovery_order() {
  namespace k = journal_kind;
  static const std::vector<std::string_view> order = {
      k::import_account_snapshot,
      k::configure_subagents,
      k::set_skill_applications,
      k::enable_skill,
      k::disable_skill,
      k::repair_skill,
      k::sync_skill,
      k::restore_skill,
      k::remove_skill,
      k::preserve_source_conflict,
      k::resolve_agent_conflict,
      k::restore_agent_original,
      k::ingest,
      k::remove_managed,
  };
  return order;
}

std::optional<StateError> RecoveryReport::error() const {
  if (failures.empty()) return std::nullopt;
  return StateError::recovery(failures);
}

namespace {

std::expected<std::optional<JournalState>, StateError> run_handler(JournalKindHandler& handler,
                                                                   const ManagedStorage& storage,
                                                                   const JournalRow& row) {
  try {
    return handler.recover(storage, row);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("recovery handler failed: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("recovery handler failed"));
  }
}

// The state the journal holds for the row once its handler ran: the one the handler answered,
// written here, or the one the handler wrote itself. The report is read from the journal, never
// from what a handler says it did.
std::expected<JournalState, StateError> settle(const ManagedStorage& storage, const JournalRow& row) {
  auto handler = storage.journal_handlers().find(row.kind);
  if (handler == nullptr) return std::unexpected("no recovery handler is registered for journal kind " + row.kind);
  ORVANE_TRY(outcome, run_handler(*handler, storage, row));
  if (*outcome) {
    ORVANE_TRY_VOID(displayed(storage.state_store().typed_uow(
        [&](sqlite::Connection& connection) -> std::expected<void, StateError> {
          ORVANE_TRY(moved, DatabaseSql::of(journal::set_state(connection, row.id, row.kind, **outcome)));
          return {};
        })));
  }
  ORVANE_TRY(held, storage.state_store().persistence_connection());
  ORVANE_TRY(read, DatabaseSql::of(journal::find(held->connection(), row.id)));
  const auto state = *read ? parse_journal_state((*read)->state) : std::nullopt;
  if (!state) return std::unexpected("the journal row of " + row.kind + " " + row.id + " no longer reads");
  if (*state == JournalState::Prepared || *state == JournalState::Committed)
    return std::unexpected("recovery left the " + row.kind + " change " + std::string(to_string(*state)) +
                           "; the next recovery tries it again");
  return *state;
}

std::string older_database_text(const ManagedStorage& storage, const JournalChange& change) {
  const std::string database = storage.state_store().database_path().string();
  const std::string mark = journal_mark::path_of(storage.state_store().database_path()).string();
  return "the state database is older than its journal: the change " + change.id + " (" + change.state +
         ") that " + mark + " names is not in " + database +
         " (put back from an older copy, or its -wal lost); nothing was settled or deleted, and the working "
         "folders and agent links it does not know are kept. Put the newer state.sqlite3 back if there is one; "
         "to go on with this one, remove " + mark + " and run `orvane skills recover` again, which then "
         "removes the working folders this database does not know";
}

}  // namespace

std::expected<RecoveryReport, StateError> ManagedStorage::recover() const {
  ORVANE_TRY(guard, mutation_coordinator_.acquire());
  // Finishing journal rows over a damaged file would spread the damage into links and content.
  ORVANE_TRY_VOID(state_store_.check_integrity());
  // A database older than its journal does not know what was done since: settling its rows or
  // pruning by it would undo or delete that. Everything stays as it is, and the report says why.
  ORVANE_TRY(missing, state_store_.missing_journal_change());
  if (*missing) {
    RecoveryReport report;
    report.failures.push_back({(*missing)->id, std::string(journal_kind::state_database_older), (*missing)->state,
                               older_database_text(*this, **missing)});
    return report;
  }

  ORVANE_TRY(selected, issues::unsettled_rows(*this));
  std::vector<JournalRow>& rows = *selected;
  // Kind by kind in recovery order; the selection is already in id order within a kind.
  const auto& order = recovery_order();
  std::stable_sort(rows.begin(), rows.end(), [&](const JournalRow& left, const JournalRow& right) {
    return std::ranges::find(order, left.kind) < std::ranges::find(order, right.kind);
  });

  RecoveryReport report;
  for (const auto& row : rows) {
    // A completed row is visited again for clean-up it may have left; it is reported only when
    // there was some, so that a recovery lists what it did rather than every past change.
    const bool listed = row.state != to_string(JournalState::Completed) || issues::cleanup_remains(*this, row);
    if (auto settled = settle(*this, row); settled) {
      if (listed) report.settled.push_back({row.id, row.kind, row.state, *settled});
    } else {
      report.failures.push_back({row.id, row.kind, row.state, settled.error().message()});
    }
  }
  for (auto& failure : sweep_unjournaled_staging(*this)) report.failures.push_back(std::move(failure));
  // Links of the earlier layout move to working folders; then the working folders that no row
  // names any more go (kept while a row is left unfinished, which may name them).
  if (report.failures.empty()) {
    auto settled = layout_carry_over::carry_over(*this, true);
    if (settled) {
      if (auto pruned = state::working_folders::prune_all(*this); pruned)
        for (auto& folder : *pruned) report.kept_edits.push_back(std::move(folder).string());
      else
        settled = std::unexpected(std::move(pruned).error());
    }
    if (!settled) report.failures.push_back({"", "working_folders", "", std::string(settled.error().message())});
  }
  return report;
}

}  // namespace orvane::persistence::state
