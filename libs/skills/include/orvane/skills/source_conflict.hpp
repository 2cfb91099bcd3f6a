#pragma once
// The result of taking a source's update into a library skill whose copy was edited in place:
// whether the edits were saved as the skill's content, whether the source's content then became
// the library content, and why not. Once the edits are saved a failing sync never undoes them:
// `center_saved` stays true and the reason is in `source_error_code`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/skills/model.hpp"

namespace orvane::skills::model {

struct SourceConflictResolutionResult {
  // The write's operation id (the sync's when the sync ran).
  std::string operation_id;
  std::vector<std::string> affected;
  bool center_saved = false;
  bool source_synced = false;
  // The content that was saved: the content a sync replaced, or the edited content.
  std::string saved_artifact_hash;
  bool version_recorded = false;
  std::optional<std::string> source_error_code;
  std::optional<std::string> source_error_message;

  friend bool operator==(const SourceConflictResolutionResult&, const SourceConflictResolutionResult&) = default;
};

// Every key written, absent values as null: {"operationId","affected","centerSaved",
// "sourceSynced","savedArtifactHash","versionRecorded","sourceErrorCode","sourceErrorMessage"}.
nlohmann::ordered_json to_json(const SourceConflictResolutionResult& result);

// "keep_center" or "save_center_then_sync"; none for another text.
std::optional<SourceConflictResolution> parse_source_conflict_resolution(std::string_view text);

}  // namespace orvane::skills::model
