/*
 * Turns the persistence layer's recovery report into the runtime's own record, and that record
 * into the JSON shown to callers. Settled changes are split by outcome, failures become unsettled
 * changes, and kept edits are carried over. Texts that may hold a path are made valid UTF-8 on the
 * way to JSON, while the record keeps them as reported.
 */
#include <nlohmann/json.hpp>

#include "orvane/bootstrap/managed_state_recovery.hpp"

#include "orvane/base/utf8.hpp"
#include "orvane/persistence/state/recovery.hpp"

namespace orvane::bootstrap {

ManagedStateRecovery ManagedStateRecovery::from(const persistence::state::RecoveryReport& report) {
  ManagedStateRecovery recovery;
  for (const auto& row : report.settled) {
    // RolledBack is the one outcome listed as undone; a settled row with another outcome counts as
    // finished.
    auto& list = row.outcome == persistence::state::JournalState::RolledBack ? recovery.undone : recovery.finished;
    list.push_back({row.operation_id, row.kind});
  }
  for (const auto& failure : report.failures)
    recovery.unsettled.push_back({failure.operation_id, failure.kind, failure.state, failure.message});
  recovery.kept_edits = report.kept_edits;
  return recovery;
}

nlohmann::ordered_json to_json(const ManagedStateRecovery& recovery) {
  // Shared by the finished and undone lists, so both have the same shape; an empty list gives []
  // and not null.
  const auto changes = [](const std::vector<RecoveredChange>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& change : list) out.push_back({{"operationId", change.operation_id}, {"kind", change.kind}});
    return out;
  };
  nlohmann::ordered_json unsettled = nlohmann::ordered_json::array();
  // A fault names a path, which need not be UTF-8.
  for (const auto& change : recovery.unsettled)
    unsettled.push_back({{"operationId", base::to_valid_utf8(change.operation_id)},
                         {"kind", change.kind},
                         {"state", change.state},
                         {"fault", base::to_valid_utf8(change.fault)}});
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // An ordered object keeps the order of these assignments, so moving them changes the output.
  out["recovered"] = recovery.complete();
  out["finished"] = changes(recovery.finished);
  out["undone"] = changes(recovery.undone);
  out["unsettled"] = std::move(unsettled);
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  // The JSON library throws by default when it dumps a string that is not UTF-8, so one odd path
  // could otherwise lose the whole answer.
  for (const auto& path : recovery.kept_edits) kept.push_back(base::to_valid_utf8(path));
  out["keptEdits"] = std::move(kept);
  return out;
}

}  // namespace orvane::bootstrap
