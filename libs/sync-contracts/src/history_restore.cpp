/*
 * Writes the progress of a history restore as a JSON object whose keys are there at every stage,
 * even for parts that hold no value yet.
 */
#include "orvane/sync-contracts/synchronization/history.hpp"

#include "record_json.hpp"

namespace orvane::sync_contracts {

nlohmann::ordered_json to_json(const SnapshotHistoryRestoreProgress& progress) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["candidate"] = record_json::nullable_json(progress.candidate);
  object["accepted"] = record_json::nullable_json(progress.accepted);
  object["protection"] = record_json::nullable_json(progress.protection);
  return object;
}

}  // namespace orvane::sync_contracts
