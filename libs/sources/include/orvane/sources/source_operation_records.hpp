#pragma once
// The records of a long-running source operation (adding, discovering, refreshing or removing
// sources, checking a library skill against its source): the operation with its kind, state,
// scope and outcome, the live preview and incremental progress of a scan, and the result of one
// content check. Plain values.
//
// JSON: camelCase keys in declaration order, snake_case enumeration texts, compact text (the wire
// tables: source_operation_records_wire.hpp). Reader failures are `base::Error` values with the
// code "invalid_source_operation_record" (or "invalid_json" / "metadata_too_large").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sources/discovery_decisions.hpp"

namespace orvane::sources {

inline constexpr std::string_view invalid_source_operation_record_code = "invalid_source_operation_record";

enum class SourceOperationKind : std::uint8_t { AddSource, DiscoverSources, RefreshSources, RemoveSource, CheckContent };
enum class SourceOperationState : std::uint8_t { Running, Completed, Partial, Failed, Cancelled };
enum class SourceCheckOutcome : std::uint8_t { Unchanged, UpdateAvailable, SourceRemoved, Failed };
enum class SourcePreviewPhase : std::uint8_t { Scanning, Completed, Failed, Cancelled };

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

struct RefreshOperationResult {
  std::uint64_t processed = 0;
  friend bool operator==(const RefreshOperationResult&, const RefreshOperationResult&) = default;
};

// The outcome of checking one library entry against the source it came from.
struct SourceCheckResult {
  std::string content_id;
  std::string origin_id;
  SourceCheckOutcome outcome = SourceCheckOutcome::Unchanged;
  std::optional<std::string> source_revision;  // key left out when absent
  std::int64_t checked_at = 0;                 // Unix seconds
  friend bool operator==(const SourceCheckResult&, const SourceCheckResult&) = default;
};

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

// One discovered candidate in a preview.
struct SourceOperationPreviewItem {
  std::string id;
  std::string name;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string relative_path;
  std::optional<std::string> description;  // key left out when absent
  friend bool operator==(const SourceOperationPreviewItem&, const SourceOperationPreviewItem&) = default;
};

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

// The whole live preview of a running scan.
struct SourceOperationPreview {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::string provider_id;
  std::vector<SourceOperationPreviewSource> sources;
  friend bool operator==(const SourceOperationPreview&, const SourceOperationPreview&) = default;
};

// One incremental event about a single source of a running scan.
struct SourceOperationProgress {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::string provider_id;
  SourceOperationPreviewSource source;
  friend bool operator==(const SourceOperationProgress&, const SourceOperationProgress&) = default;
};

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
