#pragma once
// Field readers of the import journal's stored form. Every failure is "state_failed" with a
// message naming what did not read; the journal's callers report it as an unreadable journal.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sync-contracts/import.hpp"

namespace orvane::persistence::snapshot::snapshot_import::journal_json {

inline base::Error invalid(std::string_view message) { return base::Error("state_failed", std::string(message)); }

inline std::expected<const nlohmann::ordered_json*, base::Error> field(const nlohmann::ordered_json& object,
                                                                       std::string_view key) {
  return base::json_fields::require_field(object, key, "state_failed");
}

inline std::expected<std::string, base::Error> string_field(const nlohmann::ordered_json& object, std::string_view key) {
  ORVANE_TRY(value, field(object, key));
  if (!(*value)->is_string()) return std::unexpected(invalid("`" + std::string(key) + "` must be a string"));
  return (*value)->get<std::string>();
}

inline std::expected<const nlohmann::ordered_json*, base::Error> array_field(const nlohmann::ordered_json& object,
                                                                             std::string_view key) {
  ORVANE_TRY(value, field(object, key));
  if (!(*value)->is_array()) return std::unexpected(invalid("`" + std::string(key) + "` must be an array"));
  return *value;
}

// The required "problems" array of an entries or native record.
inline std::expected<std::vector<sync_contracts::SnapshotDeviceProblem>, base::Error> problems_field(
    const nlohmann::ordered_json& object) {
  ORVANE_TRY(items, array_field(object, "problems"));
  std::vector<sync_contracts::SnapshotDeviceProblem> problems;
  for (const auto& item : **items) {
    auto problem = sync_contracts::snapshot_device_problem_from_json(nlohmann::json(item));
    if (!problem) return std::unexpected(invalid(problem.error().message()));
    problems.push_back(std::move(*problem));
  }
  return problems;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::journal_json
