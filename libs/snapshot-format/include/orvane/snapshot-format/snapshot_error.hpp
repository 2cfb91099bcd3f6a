#pragma once
// The one error of the snapshot format. Its whole display form is a stable snake_case code:
// a carried code (a JSON, path or validation code), "unsupported_snapshot_format" for a tree
// written by a newer format, or "snapshot_text_merge_unavailable" for a text file the three-way
// merger cannot merge. Errors that wrap it show the code unchanged. Plain value.

#include <ostream>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::snapshot_format {

// Codes of the format, by where they are raised.
namespace codes {
// JSON documents.
inline constexpr std::string_view invalid_json = "invalid_json";
inline constexpr std::string_view metadata_too_large = "metadata_too_large";
// Path segments and keys.
inline constexpr std::string_view invalid_name = "invalid_name";
inline constexpr std::string_view name_segment_too_long = "name_segment_too_long";
inline constexpr std::string_view unsafe_path = "unsafe_path";
inline constexpr std::string_view invalid_agent_identifier = "invalid_agent_identifier";
inline constexpr std::string_view invalid_agent_segment = "invalid_agent_segment";
inline constexpr std::string_view invalid_source_path = "invalid_source_path";
inline constexpr std::string_view invalid_original_path = "invalid_original_path";
inline constexpr std::string_view invalid_remote_locator = "invalid_remote_locator";
inline constexpr std::string_view invalid_provider_resource = "invalid_provider_resource";
// Validation.
inline constexpr std::string_view invalid_concurrency = "invalid_concurrency";
inline constexpr std::string_view invalid_source_provider = "invalid_source_provider";
inline constexpr std::string_view empty_source_name = "empty_source_name";
inline constexpr std::string_view invalid_source_key = "invalid_source_key";
inline constexpr std::string_view empty_candidate_name = "empty_candidate_name";
inline constexpr std::string_view invalid_candidate_key = "invalid_candidate_key";
inline constexpr std::string_view invalid_translation = "invalid_translation";
inline constexpr std::string_view invalid_draft_translation_language = "invalid_draft_translation_language";
inline constexpr std::string_view invalid_object_key = "invalid_object_key";
inline constexpr std::string_view multiple_selected_origins = "multiple_selected_origins";
inline constexpr std::string_view missing_skill_manifest = "missing_skill_manifest";
inline constexpr std::string_view content_directory_case_collision = "content_directory_case_collision";
inline constexpr std::string_view content_path_collision = "content_path_collision";
inline constexpr std::string_view content_file_is_directory = "content_file_is_directory";
inline constexpr std::string_view directory_is_not_empty = "directory_is_not_empty";
inline constexpr std::string_view origin_has_multiple_owners = "origin_has_multiple_owners";
inline constexpr std::string_view missing_origin_source = "missing_origin_source";
inline constexpr std::string_view missing_origin_candidate = "missing_origin_candidate";
inline constexpr std::string_view invalid_origin = "invalid_origin";
inline constexpr std::string_view empty_subagent_description = "empty_subagent_description";
inline constexpr std::string_view missing_skill_reference = "missing_skill_reference";
inline constexpr std::string_view invalid_agent_arguments = "invalid_agent_arguments";
inline constexpr std::string_view arguments_without_override = "arguments_without_override";
inline constexpr std::string_view missing_intent_skill = "missing_intent_skill";
// Decoding a file tree.
inline constexpr std::string_view incomplete_snapshot = "incomplete_snapshot";
inline constexpr std::string_view executable_metadata = "executable_metadata";
inline constexpr std::string_view object_directory_mismatch = "object_directory_mismatch";
inline constexpr std::string_view invalid_prompt_encoding = "invalid_prompt_encoding";
inline constexpr std::string_view invalid_candidate_file = "invalid_candidate_file";
inline constexpr std::string_view unknown_snapshot_file = "unknown_snapshot_file";
// The two cases of their own.
inline constexpr std::string_view unsupported_snapshot_format = "unsupported_snapshot_format";
inline constexpr std::string_view snapshot_text_merge_unavailable = "snapshot_text_merge_unavailable";
}  // namespace codes

class SnapshotError {
public:
  enum class Kind { Carried, UnsupportedFormat, TextMergeUnavailable };

  // Carries `code`. The two codes of their own cases make those cases instead.
  static SnapshotError carried(std::string_view code);
  static SnapshotError unsupported_format();
  static SnapshotError text_merge_unavailable();
  // Carries the code of a base error (the JSON functions answer "invalid_json" or
  // "metadata_too_large"); its message is dropped.
  static SnapshotError from(const base::Error& error);
  // The same, implicit, so that a base error passes on as the code it carries.
  SnapshotError(const base::Error& error) : SnapshotError(from(error)) {}  // NOLINT: implicit on purpose

  Kind kind() const { return kind_; }
  std::string_view code() const { return code_; }
  // The display form: the code, nothing else.
  std::string_view message() const { return code_; }
  std::string to_string() const { return code_; }

  friend bool operator==(const SnapshotError&, const SnapshotError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SnapshotError& error) { return out << error.code_; }

private:
  SnapshotError(Kind kind, std::string code) : kind_(kind), code_(std::move(code)) {}

  Kind kind_;
  std::string code_;
};

// Every failure of the JSON reader or writer, whatever its cause: "invalid_json".
SnapshotError json_error();

}  // namespace orvane::snapshot_format
