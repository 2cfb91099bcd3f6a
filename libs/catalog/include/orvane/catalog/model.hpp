#pragma once
// The journal records of the library: what an ingest ("ingest" rows) and a managed removal
// ("remove_managed" rows) keep in the mutation journal, and what the catalog reads of a library
// skill. The library service writes the records; the library repository stores them as compact
// JSON with snake_case keys, in the order of the fields below, every key always written (an
// absent value as null). A library skill inside keeps its own camelCase form.
//
// Readers use the strict JSON reader: a repeated key fails, unknown keys are ignored, a missing
// required key fails naming the key and the record ("missing field `operation_id` in struct
// PreparedIngest"), and a null or missing optional key reads as absent. Paths are written as
// UTF-8 texts; a path that is not valid UTF-8 cannot be written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/catalog_error.hpp"
#include "orvane/content-contracts/library_reader.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::catalog::model {

using content_contracts::CenterSnapshot;
using content_contracts::UnmanagedDecision;

// An artifact directory in transit between its staging place and the content store: for an
// ingest, the operation's staging directory and the artifact's final place; for a removal, the
// operation's removal directory and the artifact's place.
struct StagedArtifact {
  std::string operation_id;
  std::string artifact_hash;
  std::filesystem::path staged_path;
  std::filesystem::path final_path;

  friend bool operator==(const StagedArtifact&, const StagedArtifact&) = default;
};

// Where an ingest's artifact stands: committed when the final directory exists, else staged
// when the staging directory does, else missing.
enum class ArtifactState { Staged, Committed, Missing };

// The version row an ingest adds to the library skill's history ("baseline").
struct PreparedIngestVersion {
  std::string id;
  std::string center_id;
  std::string artifact_hash;
  std::string git_revision;
  std::string reason;
  std::int64_t created_at = 0;

  friend bool operator==(const PreparedIngestVersion&, const PreparedIngestVersion&) = default;
};

// Payload of an "ingest" row: a discovered candidate being taken into the library.
struct PreparedIngest {
  std::string operation_id;
  // The skill the ingest creates or joins.
  CenterSnapshot center;
  std::string origin_item_id;
  StagedArtifact artifact;
  // The git program to record the version with; none records no version.
  std::optional<std::filesystem::path> git_executable;
  // Both written once the version commit exists: the skill's version ref before the ingest
  // (restored when the ingest is undone) and the version to publish.
  std::optional<std::string> previous_version_ref;
  std::optional<PreparedIngestVersion> version;

  friend bool operator==(const PreparedIngest&, const PreparedIngest&) = default;
};

// The catalog's part of a "remove_managed" row: a discovered item taken out of the library.
// The repository writes one more key behind these five ("skill_intents"), which readers ignore.
struct PreparedRemoval {
  std::string operation_id;
  std::string item_id;
  UnmanagedDecision decision = UnmanagedDecision::Pending;
  // The skill as it was before the removal.
  std::optional<CenterSnapshot> center;
  // Present only when the artifact directory itself goes away.
  std::optional<StagedArtifact> artifact;

  friend bool operator==(const PreparedRemoval&, const PreparedRemoval&) = default;
};

// Journal state of a listed removal.
enum class OperationState { Prepared, Committed, Other };

// What the catalog shows of a library skill (the library reader's record).
using content_contracts::SkillMetadata;

// JSON forms. Building a value cannot fail; writing text fails only when the JSON writer does
// (a text that is not UTF-8), with the writer's message. Readers fail with the reader's text.
nlohmann::ordered_json to_json(const StagedArtifact& artifact);
nlohmann::ordered_json to_json(const PreparedIngestVersion& version);
nlohmann::ordered_json to_json(const PreparedIngest& ingest);
nlohmann::ordered_json to_json(const PreparedRemoval& removal);

std::expected<std::string, CatalogError> write_prepared_ingest(const PreparedIngest& ingest);
std::expected<PreparedIngest, CatalogError> read_prepared_ingest(std::string_view text);

// What an "ingest" row keeps once committed: {"center": ...}, the skill it committed, which a
// repeated commit answers. The rest of the prepared record served only while the row was open
// (the staging and final paths, the git program, the ref to put back, the version to publish,
// whose row the commit wrote to content_versions). The reader takes the skill of either form, so
// rows committed before their payload was settled read the same.
std::expected<std::string, CatalogError> write_settled_ingest(const CenterSnapshot& center);
std::expected<CenterSnapshot, CatalogError> read_settled_ingest(std::string_view text);

std::expected<PreparedRemoval, CatalogError> read_prepared_removal(std::string_view text);
std::expected<PreparedRemoval, CatalogError> prepared_removal_from_json(const nlohmann::json& value);
std::expected<StagedArtifact, CatalogError> staged_artifact_from_json(const nlohmann::json& value);

// Compact JSON text of a value; the JSON writer's message on failure.
std::expected<std::string, CatalogError> dump_compact(const nlohmann::ordered_json& value);

}  // namespace orvane::catalog::model
