/*
 * Writes the result of resolving a source conflict as JSON and reads the chosen resolution from
 * its text form.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/source_conflict.hpp"

namespace orvane::skills::model {

nlohmann::ordered_json to_json(const SourceConflictResolutionResult& result) {
  // An absent error becomes JSON null instead of a left-out key, so the object has the same keys
  // whether the sync failed or not.
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return nlohmann::ordered_json{{"operationId", result.operation_id},
                                {"affected", result.affected},
                                {"centerSaved", result.center_saved},
                                {"sourceSynced", result.source_synced},
                                {"savedArtifactHash", result.saved_artifact_hash},
                                {"versionRecorded", result.version_recorded},
                                {"sourceErrorCode", optional(result.source_error_code)},
                                {"sourceErrorMessage", optional(result.source_error_message)}};
}

// The match is exact and case-sensitive; other text, the empty string included, gives nullopt,
// which the caller must handle.
std::optional<SourceConflictResolution> parse_source_conflict_resolution(std::string_view text) {
  if (text == "keep_center") return SourceConflictResolution::KeepCenter;
  if (text == "save_center_then_sync") return SourceConflictResolution::SaveCenterThenSync;
  return std::nullopt;
}

}  // namespace orvane::skills::model
