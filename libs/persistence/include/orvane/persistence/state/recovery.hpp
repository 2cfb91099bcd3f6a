#pragma once
// Start-up recovery of the mutation journal, run once per process under the mutation lock.
//
// Rows are settled kind by kind in this order: account-import journals, subagent
// configuration, skill-application batches, older application kinds, library lifecycle
// kinds, then the catalog's own kinds (ingest, then removals); within a kind by id. Recovery
// goes on past a row whose handler fails: every failing row is reported with its id, kind,
// state and the path or record at fault, and stays unfinished (an issue) for the next start.
// A row of a kind without a registered handler is such a failure. Last, staged artifacts that
// no journal row names (a crash before their change's row was written) are deleted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"

namespace orvane::persistence::state {

using RecoveryFailure = StateError::UnsettledRow;

// A row recovery settled: the state it was in before and the one the journal holds after
// ("rolled_back" for an undone change, "completed" for a finished one). A row its handler left
// "prepared" or "committed" is a failure, never settled.
struct SettledRow {
  std::string operation_id;
  std::string kind;
  std::string state;
  JournalState outcome = JournalState::Completed;

  friend bool operator==(const SettledRow&, const SettledRow&) = default;
};

struct RecoveryReport {
  // Prepared and committed rows settled, and completed rows whose left clean-up was done;
  // completed rows that had none left are not listed.
  std::vector<SettledRow> settled;
  std::vector<RecoveryFailure> failures;
  // Working folders no link points at that were kept for the edits they hold, which are in no
  // version: no skill's current copy, so only this report names them.
  std::vector<std::string> kept_edits;

  bool succeeded() const { return failures.empty(); }
  // `Recovery` naming every failing row, or nullopt when all succeeded.
  std::optional<StateError> error() const;
};

// The kinds in the order recovery settles them.
const std::vector<std::string_view>& recovery_order();

}  // namespace orvane::persistence::state
