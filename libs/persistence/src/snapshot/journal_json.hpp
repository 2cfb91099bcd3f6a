#pragma once
// The wording of the import journal's stored form, read with base's field readers: every failure
// is "state_failed" with a message naming what did not read ("missing field `k`", "`k` must be
// a string"); the journal's callers report it as an unreadable journal.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/store_error.hpp"
#include "orvane/sync-contracts/import.hpp"

namespace orvane::persistence::snapshot::snapshot_import::journal_json {

namespace fields = base::json_fields;

inline constexpr std::string_view code = "state_failed";
inline constexpr fields::FieldTexts texts{.record = {}, .mistyped = fields::FieldTexts::Mistyped::MustBe};

inline base::Error invalid(std::string_view message) { return base::Error(std::string(code), std::string(message)); }

// A reader's result inside the journal, its failure `invalid` with the reader's text, naming the
// reader's code as its cause.
template <class T, class E>
std::expected<T, base::Error> in_record(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) { return base::caused_by(invalid(error.message()), error); });
}

// The required "problems" array of an entries or native record.
inline std::expected<std::vector<sync_contracts::SnapshotDeviceProblem>, base::Error> problems_field(
    const nlohmann::ordered_json& object) {
  ORVANE_TRY(items, fields::require_array(object, "problems", code, texts));
  std::vector<sync_contracts::SnapshotDeviceProblem> problems;
  for (const auto& item : **items) {
    ORVANE_TRY(problem, in_record(sync_contracts::snapshot_device_problem_from_json(nlohmann::json(item))));
    problems.push_back(std::move(*problem));
  }
  return problems;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::journal_json
