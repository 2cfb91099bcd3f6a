#pragma once
// The JSON documents of a snapshot file tree: the records of the model plus the three that exist
// only in the tree (`repository.json`, `invocation.json`, `content-layout.json`).
//
// Writers give the canonical bytes (keys in byte order, two-space layout, a final line feed,
// at most 1 MiB); a text that is not UTF-8 cannot be written ("invalid_json"). Readers are strict:
// a repeated, unknown or missing key, a wrong type or a value out of range is "invalid_json",
// a document above 1 MiB "metadata_too_large". Arrays read as sets collapse repeated elements.
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format {

inline constexpr std::uint32_t snapshot_format_version = 1;

// `repository.json`. Readers take any unsigned 32-bit version; decoding refuses all but 1.
struct RepositoryFormat {
  std::uint32_t format_version = snapshot_format_version;
  friend bool operator==(const RepositoryFormat&, const RepositoryFormat&) = default;
};

// `invocation.json` of an agent: its extra arguments in the user's order.
struct Invocation {
  std::vector<model::AgentCliArgument> arguments;
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

// `content-layout.json` of a skill: the folders that hold nothing and the owner-only member files.
// "ownerOnlyFiles" is written only when it lists a file, so a skill without one keeps the document
// (and the snapshot's digest) it always had, and is read as empty when absent.
struct ContentLayout {
  std::set<std::string> empty_directories;
  std::set<std::string> owner_only_files;
  friend bool operator==(const ContentLayout&, const ContentLayout&) = default;
};

// `skill-intents.json` of an agent: skill name key -> applied or not.
using SkillIntents = std::map<std::string, bool>;

// "pending", "managed", "ignored".
std::string_view to_text(model::CandidateDisposition disposition);

// Value forms, keys as the documents write them.
nlohmann::json to_json(const model::PortableTranslation& translation);
nlohmann::json to_json(const model::OriginReference& origin);
nlohmann::json to_json(const model::SkillObject& skill);
nlohmann::json to_json(const model::SkillReference& reference);
nlohmann::json to_json(const model::SubagentObject& subagent);
nlohmann::json to_json(const model::CandidateObject& candidate);
nlohmann::json to_json(const model::PortablePreferences& preferences);
nlohmann::json to_json(const RepositoryFormat& format);
nlohmann::json to_json(const Invocation& invocation);
nlohmann::json to_json(const ContentLayout& layout);
nlohmann::json to_json(const SkillIntents& intents);
nlohmann::json to_json(const model::SourceObject& source);

// Canonical bytes of any value, and the strict reading of a document.
std::expected<std::string, SnapshotError> canonical_document(const nlohmann::json& value);
std::expected<nlohmann::json, SnapshotError> strict_document(std::string_view document);

// Canonical bytes of one record.
template <typename Record>
std::expected<std::string, SnapshotError> write_document(const Record& record) {
  return canonical_document(snapshot_format::to_json(record));
}

// Readers of a value that came from `strict_document`.
std::expected<model::PortableTranslation, SnapshotError> translation_from_json(const nlohmann::json& value);
std::expected<model::SkillObject, SnapshotError> skill_object_from_json(const nlohmann::json& value);
std::expected<model::SubagentObject, SnapshotError> subagent_object_from_json(const nlohmann::json& value);
std::expected<model::CandidateObject, SnapshotError> candidate_object_from_json(const nlohmann::json& value);
std::expected<model::PortablePreferences, SnapshotError> preferences_from_json(const nlohmann::json& value);
std::expected<RepositoryFormat, SnapshotError> repository_format_from_json(const nlohmann::json& value);
// Argument elements ignore keys they do not know.
std::expected<Invocation, SnapshotError> invocation_from_json(const nlohmann::json& value);
std::expected<ContentLayout, SnapshotError> content_layout_from_json(const nlohmann::json& value);
std::expected<SkillIntents, SnapshotError> skill_intents_from_json(const nlohmann::json& value);
std::expected<model::SourceObject, SnapshotError> source_object_from_json(const nlohmann::json& value);

// Readers of a document's bytes.
std::expected<model::SkillObject, SnapshotError> read_skill_object(std::string_view document);
std::expected<model::SubagentObject, SnapshotError> read_subagent_object(std::string_view document);
std::expected<model::CandidateObject, SnapshotError> read_candidate_object(std::string_view document);
std::expected<model::PortablePreferences, SnapshotError> read_preferences(std::string_view document);
std::expected<RepositoryFormat, SnapshotError> read_repository_format(std::string_view document);
std::expected<Invocation, SnapshotError> read_invocation(std::string_view document);
std::expected<ContentLayout, SnapshotError> read_content_layout(std::string_view document);
std::expected<SkillIntents, SnapshotError> read_skill_intents(std::string_view document);
std::expected<model::SourceObject, SnapshotError> read_source_object(std::string_view document);

}  // namespace orvane::snapshot_format
