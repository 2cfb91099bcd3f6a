#pragma once
// What one recovery of the managed state did: the interrupted changes it finished, those it
// undid, and every journal row it could not settle, with the path or record at fault. A
// recovery that leaves a row unsettled is a failure that carries this record, so both programs
// can show what is left and the command line exits non-zero.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::persistence::state {
struct RecoveryReport;
}  // namespace orvane::persistence::state

namespace orvane::bootstrap {

struct RecoveredChange {
  std::string operation_id;
  std::string kind;

  friend bool operator==(const RecoveredChange&, const RecoveredChange&) = default;
};

struct UnsettledChange {
  std::string operation_id;
  std::string kind;
  std::string state;
  // The path or record at fault, as the row's handler words it.
  std::string fault;

  friend bool operator==(const UnsettledChange&, const UnsettledChange&) = default;
};

struct ManagedStateRecovery {
  std::vector<RecoveredChange> finished;
  std::vector<RecoveredChange> undone;
  std::vector<UnsettledChange> unsettled;
  // Working folders kept for edits that are in no version, where the user can take them from.
  std::vector<std::string> kept_edits;

  // As the journal holds each settled row after recovery: "rolled_back" is undone, "completed"
  // finished (a row left "prepared" or "committed" is never settled, always unsettled).
  static ManagedStateRecovery from(const persistence::state::RecoveryReport& report);
  bool complete() const { return unsettled.empty(); }

  friend bool operator==(const ManagedStateRecovery&, const ManagedStateRecovery&) = default;
};

// {"recovered","finished":[{"operationId","kind"}],"undone":[...],
//  "unsettled":[{"operationId","kind","state","fault"}],"keptEdits":[path,...]}; "recovered" is
// true when nothing is left.
nlohmann::ordered_json to_json(const ManagedStateRecovery& recovery);

}  // namespace orvane::bootstrap
