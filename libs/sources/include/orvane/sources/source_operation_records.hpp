#pragma once
// The records of a long-running source operation (adding, discovering, refreshing or removing
// sources, checking a library skill against its source): the operation with its kind, state,
// scope and outcome, the live preview and incremental progress of a scan, and the result of one
// content check. Plain values.
//
// JSON: camelCase keys in declaration order, snake_case enumeration texts, compact text.
// Reader failures are `base::Error` values with the code "invalid_source_operation_record" (or
// "invalid_json" / "metadata_too_large").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sources/discovery_decisions.hpp"

namespace orvane::sources {

inline constexpr std::string_view invalid_source_operation_record_code = "invalid_source_operation_record";

enum class SourceOperationKind : std::uint8_t { AddSource, DiscoverSources, RefreshSources, RemoveSource, CheckContent };
enum class SourceOperationState : std::uint8_t { Running, Completed, Partial, Failed, Cancelled };
enum class SourceCheckOutcome : std::uint8_t { Unchanged, UpdateAvailable, SourceRemoved, Failed };
enum class SourcePreviewPhase : std::uint8_t { Scanning, Completed, Failed, Cancelled };

constexpr auto wire_table(std::type_identity<SourceOperationKind>) {
  return base::wire::enumeration<SourceOperationKind>(
      "SourceOperationKind", {"add_source", "discover_sources", "refresh_sources", "remove_source", "check_content"});
}
constexpr auto wire_table(std::type_identity<SourceOperationState>) {
  return base::wire::enumeration<SourceOperationState>("SourceOperationState",
                                                       {"running", "completed", "partial", "failed", "cancelled"});
}
constexpr auto wire_table(std::type_identity<SourceCheckOutcome>) {
  return base::wire::enumeration<SourceCheckOutcome>("SourceCheckOutcome",
                                                     {"unchanged", "update_available", "source_removed", "failed"});
}
constexpr auto wire_table(std::type_identity<SourcePreviewPhase>) {
  return base::wire::enumeration<SourcePreviewPhase>("SourcePreviewPhase",
                                                     {"scanning", "completed", "failed", "cancelled"});
}

std::string_view to_text(SourceOperationKind kind);
std::string_view to_text(SourceOperationState state);
std::string_view to_text(SourceCheckOutcome outcome);
std::string_view to_text(SourcePreviewPhase phase);
// Exact texts only (the state database stores the state as its text).
std::optional<SourceOperationState> source_operation_state_from_text(std::string_view text);
std::optional<SourceCheckOutcome> source_check_outcome_from_text(std::string_view text);
std::optional<SourceOperationKind> source_operation_kind_from_text(std::string_view text);

// Which provider, and optionally which saved source, an operation concerns.
struct SourceOperationScope {
  std::string provider_id;
  std::optional<std::string> source_id;  // key left out when absent
  friend bool operator==(const SourceOperationScope&, const SourceOperationScope&) = default;
};
constexpr auto wire_table(std::type_identity<SourceOperationScope>) {
  using R = SourceOperationScope;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationScope", field("providerId", &R::provider_id),
                               field("sourceId", &R::source_id, base::wire::omitted));
}

struct RefreshOperationResult {
  std::uint64_t processed = 0;
  friend bool operator==(const RefreshOperationResult&, const RefreshOperationResult&) = default;
};
constexpr auto wire_table(std::type_identity<RefreshOperationResult>) {
  return base::wire::record<RefreshOperationResult>(
      "RefreshOperationResult", base::wire::field("processed", &RefreshOperationResult::processed));
}

// The outcome of checking one library entry against the source it came from.
struct SourceCheckResult {
  std::string content_id;
  std::string origin_id;
  SourceCheckOutcome outcome = SourceCheckOutcome::Unchanged;
  std::optional<std::string> source_revision;  // key left out when absent
  std::int64_t checked_at = 0;                 // Unix seconds
  friend bool operator==(const SourceCheckResult&, const SourceCheckResult&) = default;
};
constexpr auto wire_table(std::type_identity<SourceCheckResult>) {
  using R = SourceCheckResult;
  using base::wire::field;
  return base::wire::record<R>("SourceCheckResult", field("contentId", &R::content_id),
                               field("originId", &R::origin_id), field("outcome", &R::outcome),
                               field("sourceRevision", &R::source_revision, base::wire::omitted),
                               field("checkedAt", &R::checked_at))
      .described("a source check result");
}

struct SourceOperation {
  std::string id;
  SourceOperationKind kind = SourceOperationKind::AddSource;
  SourceOperationState state = SourceOperationState::Running;
  std::optional<std::string> message;  // null when absent
  std::vector<source_contracts::SourceProviderError> diagnostics;
  std::vector<std::string> targets;
  SourceOperationScope source_scope;
  std::optional<RefreshOperationResult> refresh_result;  // key left out when absent
  std::optional<SourceCheckResult> check_result;         // key left out when absent
  bool cancellable = false;
  bool cancel_requested = false;
  friend bool operator==(const SourceOperation&, const SourceOperation&) = default;
};
constexpr auto wire_table(std::type_identity<SourceOperation>) {
  using R = SourceOperation;
  using base::wire::field;
  using base::wire::omitted;
  return base::wire::record<R>("SourceOperation", field("id", &R::id), field("kind", &R::kind),
                               field("state", &R::state), field("message", &R::message),
                               field("diagnostics", &R::diagnostics), field("targets", &R::targets),
                               field("sourceScope", &R::source_scope),
                               field("refreshResult", &R::refresh_result, omitted),
                               field("checkResult", &R::check_result, omitted),
                               field("cancellable", &R::cancellable), field("cancelRequested", &R::cancel_requested));
}

// One discovered candidate in a preview.
struct SourceOperationPreviewItem {
  std::string id;
  std::string name;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string relative_path;
  std::optional<std::string> description;  // key left out when absent
  friend bool operator==(const SourceOperationPreviewItem&, const SourceOperationPreviewItem&) = default;
};
constexpr auto wire_table(std::type_identity<SourceOperationPreviewItem>) {
  using R = SourceOperationPreviewItem;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationPreviewItem", field("id", &R::id), field("name", &R::name),
                               field("kind", &R::kind), field("relativePath", &R::relative_path),
                               field("description", &R::description, base::wire::omitted));
}

// One source as a scan sees it so far.
struct SourceOperationPreviewSource {
  std::string source_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  SourcePreviewPhase phase = SourcePreviewPhase::Scanning;
  std::uint64_t discovered = 0;
  std::vector<SourceOperationPreviewItem> items;
  std::vector<source_contracts::SourceProviderError> diagnostics;
  friend bool operator==(const SourceOperationPreviewSource&, const SourceOperationPreviewSource&) = default;
};
constexpr auto wire_table(std::type_identity<SourceOperationPreviewSource>) {
  using R = SourceOperationPreviewSource;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationPreviewSource", field("sourceId", &R::source_id),
                               field("providerKey", &R::provider_key), field("name", &R::name),
                               field("locator", &R::locator), field("phase", &R::phase),
                               field("discovered", &R::discovered), field("items", &R::items),
                               field("diagnostics", &R::diagnostics));
}

// The whole live preview of a running scan.
struct SourceOperationPreview {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::string provider_id;
  std::vector<SourceOperationPreviewSource> sources;
  friend bool operator==(const SourceOperationPreview&, const SourceOperationPreview&) = default;
};
constexpr auto wire_table(std::type_identity<SourceOperationPreview>) {
  using R = SourceOperationPreview;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationPreview", field("operationId", &R::operation_id),
                               field("sequence", &R::sequence), field("providerId", &R::provider_id),
                               field("sources", &R::sources));
}

// One incremental event about a single source of a running scan.
struct SourceOperationProgress {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::string provider_id;
  SourceOperationPreviewSource source;
  friend bool operator==(const SourceOperationProgress&, const SourceOperationProgress&) = default;
};
constexpr auto wire_table(std::type_identity<SourceOperationProgress>) {
  using R = SourceOperationProgress;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationProgress", field("operationId", &R::operation_id),
                               field("sequence", &R::sequence), field("providerId", &R::provider_id),
                               field("source", &R::source));
}

nlohmann::ordered_json to_json(const SourceOperationScope& scope);
nlohmann::ordered_json to_json(const RefreshOperationResult& result);
nlohmann::ordered_json to_json(const SourceCheckResult& result);
nlohmann::ordered_json to_json(const SourceOperation& operation);
nlohmann::ordered_json to_json(const SourceOperationPreviewItem& item);
nlohmann::ordered_json to_json(const SourceOperationPreviewSource& source);
nlohmann::ordered_json to_json(const SourceOperationPreview& preview);
nlohmann::ordered_json to_json(const SourceOperationProgress& progress);

// The desktop's body of a refresh report: "processed", "diagnostics" (the public source
// errors, keyed as `SourceProviderError`), "cancelled", and "updates" (left out when empty).
nlohmann::ordered_json refresh_report_json(std::uint64_t processed,
                                           const std::vector<source_contracts::SourceProviderError>& diagnostics,
                                           bool cancelled, const std::vector<SourceUpdateResult>& updates);

// "contentId", "originId", "outcome" and "checkedAt" are required; "sourceRevision" may be
// absent or null; unknown keys are ignored.
std::expected<SourceCheckResult, base::Error> read_source_check_result(std::string_view text);
std::expected<SourceCheckResult, base::Error> source_check_result_from_json(const nlohmann::json& value);
std::expected<SourceCheckOutcome, base::Error> source_check_outcome_from_json(const nlohmann::json& value);

}  // namespace orvane::sources
