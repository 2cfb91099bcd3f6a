/*
 * Turns source operation records into ordered JSON and reads check results back, mostly by handing
 * each type to the generic base::wire functions. The refresh report is the exception: it is
 * assembled key by key here. Stored check results enter as text, pass a strict parse and are then
 * read field by field, and the first failure ends the read.
 */
#include "orvane/sources/source_operation_records.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/sources/source_operation_records_wire.hpp"

namespace orvane::sources {

namespace {

using base::json_fields::Json;
using Ordered = nlohmann::ordered_json;
// Passed to the wire readers below as the error code for a value they refuse.
constexpr std::string_view operation_code = invalid_source_operation_record_code;

// Starts from an explicit array because a default-constructed JSON value is null: with no
// diagnostics the result must be [] and not null.
Ordered diagnostics_json(const std::vector<source_contracts::SourceProviderError>& diagnostics) {
  Ordered list = Ordered::array();
  for (const auto& diagnostic : diagnostics) list.push_back(source_contracts::to_json(diagnostic));
  return list;
}

}  // namespace

std::string_view to_text(SourceOperationKind kind) { return base::wire::text(kind); }
std::string_view to_text(SourceOperationState state) { return base::wire::text(state); }
std::string_view to_text(SourceCheckOutcome outcome) { return base::wire::text(outcome); }
std::string_view to_text(SourcePreviewPhase phase) { return base::wire::text(phase); }

// Text that matches no state gives nullopt and not an error, so the caller decides what an unknown
// state means.
std::optional<SourceOperationState> source_operation_state_from_text(std::string_view text) {
  return base::wire::from_text<SourceOperationState>(text);
}
std::optional<SourceCheckOutcome> source_check_outcome_from_text(std::string_view text) {
  return base::wire::from_text<SourceCheckOutcome>(text);
}
std::optional<SourceOperationKind> source_operation_kind_from_text(std::string_view text) {
  return base::wire::from_text<SourceOperationKind>(text);
}

Ordered to_json(const SourceOperationScope& scope) { return base::wire::write(scope); }
Ordered to_json(const RefreshOperationResult& result) { return base::wire::write(result); }
Ordered to_json(const SourceCheckResult& result) { return base::wire::write(result); }
Ordered to_json(const SourceOperation& operation) { return base::wire::write(operation); }
Ordered to_json(const SourceOperationPreviewItem& item) { return base::wire::write(item); }
Ordered to_json(const SourceOperationPreviewSource& source) { return base::wire::write(source); }
Ordered to_json(const SourceOperationPreview& preview) { return base::wire::write(preview); }
Ordered to_json(const SourceOperationProgress& progress) { return base::wire::write(progress); }

Ordered refresh_report_json(std::uint64_t processed,
                            const std::vector<source_contracts::SourceProviderError>& diagnostics, bool cancelled,
                            const std::vector<SourceUpdateResult>& updates) {
  // An ordered object keeps its keys in insertion order, so moving these assignments changes the
  // written text.
  Ordered object = Ordered::object();
  object["processed"] = processed;
  object["diagnostics"] = diagnostics_json(diagnostics);
  object["cancelled"] = cancelled;
  // Unlike diagnostics, an empty update list leaves its key out altogether; a reader must take a
  // missing "updates" as none.
  if (!updates.empty()) {
    Ordered list = Ordered::array();
    for (const auto& update : updates) list.push_back(to_json(update));
    object["updates"] = std::move(list);
  }
  return object;
}

// The value is the bare outcome and not an object around it, so the name "outcome" is supplied
// here.
std::expected<SourceCheckOutcome, base::Error> source_check_outcome_from_json(const Json& value) {
  return base::wire::read_value<SourceCheckOutcome>(value, "outcome", operation_code);
}

std::expected<SourceCheckResult, base::Error> source_check_result_from_json(const Json& value) {
  return base::wire::read<SourceCheckResult>(value, operation_code);
}

std::expected<SourceCheckResult, base::Error> read_source_check_result(std::string_view text) {
  // A repeated key has to be refused during this parse, since a parsed object holds one value for
  // each key. A parse failure returns here with the parser's own error, not operation_code.
  ORVANE_TRY(value, base::strict_json(text));
  return source_check_result_from_json(*value);
}

}  // namespace orvane::sources
