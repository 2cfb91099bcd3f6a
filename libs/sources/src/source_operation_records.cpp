#include "orvane/sources/source_operation_records.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/enum_text.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::sources {

namespace {

using base::json_fields::Json;
using Ordered = nlohmann::ordered_json;
constexpr std::string_view operation_code = invalid_source_operation_record_code;

constexpr std::array<std::string_view, 5> kind_texts = {"add_source", "discover_sources", "refresh_sources",
                                                        "remove_source", "check_content"};
constexpr std::array<std::string_view, 5> state_texts = {"running", "completed", "partial", "failed", "cancelled"};
constexpr std::array<std::string_view, 4> outcome_texts = {"unchanged", "update_available", "source_removed",
                                                           "failed"};
constexpr std::array<std::string_view, 4> phase_texts = {"scanning", "completed", "failed", "cancelled"};

Ordered diagnostics_json(const std::vector<source_contracts::SourceProviderError>& diagnostics) {
  Ordered list = Ordered::array();
  for (const auto& diagnostic : diagnostics) list.push_back(source_contracts::to_json(diagnostic));
  return list;
}

}  // namespace

std::string_view to_text(SourceOperationKind kind) { return kind_texts[static_cast<std::size_t>(kind)]; }
std::string_view to_text(SourceOperationState state) { return state_texts[static_cast<std::size_t>(state)]; }
std::string_view to_text(SourceCheckOutcome outcome) { return outcome_texts[static_cast<std::size_t>(outcome)]; }
std::string_view to_text(SourcePreviewPhase phase) { return phase_texts[static_cast<std::size_t>(phase)]; }

std::optional<SourceOperationState> source_operation_state_from_text(std::string_view text) {
  return base::enum_from_text<SourceOperationState>(state_texts, text);
}
std::optional<SourceCheckOutcome> source_check_outcome_from_text(std::string_view text) {
  return base::enum_from_text<SourceCheckOutcome>(outcome_texts, text);
}
std::optional<SourceOperationKind> source_operation_kind_from_text(std::string_view text) {
  return base::enum_from_text<SourceOperationKind>(kind_texts, text);
}

Ordered to_json(const SourceOperationScope& scope) {
  Ordered object = Ordered::object();
  object["providerId"] = scope.provider_id;
  if (scope.source_id) object["sourceId"] = *scope.source_id;
  return object;
}

Ordered to_json(const RefreshOperationResult& result) {
  Ordered object = Ordered::object();
  object["processed"] = result.processed;
  return object;
}

Ordered to_json(const SourceCheckResult& result) {
  Ordered object = Ordered::object();
  object["contentId"] = result.content_id;
  object["originId"] = result.origin_id;
  object["outcome"] = to_text(result.outcome);
  if (result.source_revision) object["sourceRevision"] = *result.source_revision;
  object["checkedAt"] = result.checked_at;
  return object;
}

Ordered to_json(const SourceOperation& operation) {
  Ordered object = Ordered::object();
  object["id"] = operation.id;
  object["kind"] = to_text(operation.kind);
  object["state"] = to_text(operation.state);
  object["message"] = operation.message ? Ordered(*operation.message) : Ordered(nullptr);
  object["diagnostics"] = diagnostics_json(operation.diagnostics);
  Ordered targets = Ordered::array();
  for (const auto& target : operation.targets) targets.push_back(target);
  object["targets"] = std::move(targets);
  object["sourceScope"] = to_json(operation.source_scope);
  if (operation.refresh_result) object["refreshResult"] = to_json(*operation.refresh_result);
  if (operation.check_result) object["checkResult"] = to_json(*operation.check_result);
  object["cancellable"] = operation.cancellable;
  object["cancelRequested"] = operation.cancel_requested;
  return object;
}

Ordered to_json(const SourceOperationPreviewItem& item) {
  Ordered object = Ordered::object();
  object["id"] = item.id;
  object["name"] = item.name;
  object["kind"] = content_contracts::to_string(item.kind);
  object["relativePath"] = item.relative_path;
  if (item.description) object["description"] = *item.description;
  return object;
}

Ordered to_json(const SourceOperationPreviewSource& source) {
  Ordered object = Ordered::object();
  object["sourceId"] = source.source_id;
  object["providerKey"] = source.provider_key;
  object["name"] = source.name;
  object["locator"] = source.locator;
  object["phase"] = to_text(source.phase);
  object["discovered"] = source.discovered;
  Ordered items = Ordered::array();
  for (const auto& item : source.items) items.push_back(to_json(item));
  object["items"] = std::move(items);
  object["diagnostics"] = diagnostics_json(source.diagnostics);
  return object;
}

Ordered to_json(const SourceOperationPreview& preview) {
  Ordered object = Ordered::object();
  object["operationId"] = preview.operation_id;
  object["sequence"] = preview.sequence;
  object["providerId"] = preview.provider_id;
  Ordered sources = Ordered::array();
  for (const auto& source : preview.sources) sources.push_back(to_json(source));
  object["sources"] = std::move(sources);
  return object;
}

Ordered to_json(const SourceOperationProgress& progress) {
  Ordered object = Ordered::object();
  object["operationId"] = progress.operation_id;
  object["sequence"] = progress.sequence;
  object["providerId"] = progress.provider_id;
  object["source"] = to_json(progress.source);
  return object;
}

Ordered refresh_report_json(std::uint64_t processed,
                            const std::vector<source_contracts::SourceProviderError>& diagnostics, bool cancelled,
                            const std::vector<SourceUpdateResult>& updates) {
  Ordered object = Ordered::object();
  object["processed"] = processed;
  object["diagnostics"] = diagnostics_json(diagnostics);
  object["cancelled"] = cancelled;
  if (!updates.empty()) {
    Ordered list = Ordered::array();
    for (const auto& update : updates) list.push_back(to_json(update));
    object["updates"] = std::move(list);
  }
  return object;
}

std::expected<SourceCheckOutcome, base::Error> source_check_outcome_from_json(const Json& value) {
  return base::json_fields::read_variant(value, "outcome", {"unchanged", "update_available", "source_removed", "failed"},
                              source_check_outcome_from_text, operation_code);
}

std::expected<SourceCheckResult, base::Error> source_check_result_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a source check result", operation_code));
  SourceCheckResult result;
  ORVANE_TRY(content_id, base::json_fields::require_string(value, "contentId", operation_code));
  ORVANE_TRY(origin_id, base::json_fields::require_string(value, "originId", operation_code));
  ORVANE_TRY(outcome_value, base::json_fields::require_field(value, "outcome", operation_code));
  ORVANE_TRY(outcome, source_check_outcome_from_json(**outcome_value));
  result.content_id = std::move(*content_id);
  result.origin_id = std::move(*origin_id);
  result.outcome = *outcome;
  if (const Json* revision = base::json_fields::find_field(value, "sourceRevision"); revision != nullptr && !revision->is_null()) {
    ORVANE_TRY(text, base::json_fields::read_string(*revision, "sourceRevision", operation_code));
    result.source_revision = std::move(*text);
  }
  ORVANE_TRY(checked_value, base::json_fields::require_field(value, "checkedAt", operation_code));
  const Json& checked = **checked_value;
  if (checked.is_number_integer() && !checked.is_number_unsigned()) {
    result.checked_at = checked.get<std::int64_t>();
  } else if (checked.is_number_unsigned() &&
             checked.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    result.checked_at = static_cast<std::int64_t>(checked.get<std::uint64_t>());
  } else {
    return base::json_fields::refuse(operation_code, "invalid value for `checkedAt`: expected a signed 64-bit integer");
  }
  return result;
}

std::expected<SourceCheckResult, base::Error> read_source_check_result(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return source_check_result_from_json(*value);
}

}  // namespace orvane::sources
