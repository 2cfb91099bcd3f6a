/*
 * Turns the catalog's journal records into compact JSON text and back. Writing builds an
 * ordered_json value for each record and passes it through dump_compact; reading parses strictly,
 * checks for an object and then takes the fields one by one. Failures come back as CatalogError,
 * with parse and center errors kept as causes. The keys are spelled out separately in each writer
 * and reader, so both sides must change together, and text already stored under the old keys must
 * be kept in mind.
 */
#include "orvane/catalog/model.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/text_error.hpp"
#include "orvane/base/try.hpp"
#include "record_fields.hpp"

namespace orvane::catalog::model {
namespace {

using nlohmann::ordered_json;
using fields::object_of;
using fields::present_field;
using fields::required_member;
using fields::optional_text;
using fields::required_integer;
using fields::required_text;

// A journal record that does not read is a failure of the stored state, as any catalog failure
// text that names no code of its own.
constexpr std::string_view record_code = base::StateTextTag::fallback_code;
// Each constant names the struct that a field error is reported against; the four share one code
// and differ only in name.
constexpr fields::Record ingest_record{"struct PreparedIngest", record_code};
constexpr fields::Record version_record{"struct PreparedIngestVersion", record_code};
constexpr fields::Record artifact_record{"struct StagedArtifact", record_code};
constexpr fields::Record removal_record{"struct PreparedRemoval", record_code};

// Both arms are made ordered_json so that nullptr becomes a JSON null instead of being converted
// towards std::string.
ordered_json optional_value(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The CatalogError is built from the message alone, so the parser's own error is attached as the
// cause to keep its details.
std::expected<nlohmann::json, CatalogError> parse(std::string_view text) {
  auto value = base::strict_json(text);
  if (!value) return std::unexpected(base::caused_by(CatalogError(std::string(value.error().message())), value.error()));
  // *value is a reference into the expected and the return type differs, so without std::move the
  // whole parsed tree would be copied.
  return std::move(*value);
}

// Brings the center reader's error into CatalogError, so that callers here can pass it on with
// ORVANE_TRY.
std::expected<CenterSnapshot, CatalogError> read_center(const nlohmann::json& value) {
  auto center = content_contracts::center_snapshot_from_json(value);
  if (!center) {
    return std::unexpected(base::caused_by(CatalogError(std::string(center.error().message())), center.error()));
  }
  return std::move(*center);
}


std::expected<PreparedIngestVersion, CatalogError> version_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(object_of(value, version_record));
  PreparedIngestVersion version;
  // The list takes string members only, because its pairs must share one type; created_at is a
  // number and is read on its own below.
  for (auto [key, field] : {std::pair{"id", &version.id}, std::pair{"center_id", &version.center_id},
                            std::pair{"artifact_hash", &version.artifact_hash},
                            std::pair{"git_revision", &version.git_revision}, std::pair{"reason", &version.reason}}) {
    ORVANE_TRY(text, required_text(value, key, version_record));
    *field = std::move(*text);
  }
  ORVANE_TRY(created, required_integer(value, "created_at", version_record));
  version.created_at = *created;
  return version;
}

}  // namespace

// nlohmann throws when a string is not valid UTF-8, which a path name in another encoding can
// cause. The catch turns that into an error value, so the writers built on this function report it
// through their result.
std::expected<std::string, CatalogError> dump_compact(const ordered_json& value) {
  try {
    return value.dump();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

ordered_json to_json(const StagedArtifact& artifact) {
  ordered_json value = ordered_json::object();
  value["operation_id"] = artifact.operation_id;
  value["artifact_hash"] = artifact.artifact_hash;
  value["staged_path"] = artifact.staged_path.string();
  value["final_path"] = artifact.final_path.string();
  return value;
}

// created_at is stored as a JSON number, matching required_integer in version_from_json; the other
// fields are strings.
ordered_json to_json(const PreparedIngestVersion& version) {
  ordered_json value = ordered_json::object();
  value["id"] = version.id;
  value["center_id"] = version.center_id;
  value["artifact_hash"] = version.artifact_hash;
  value["git_revision"] = version.git_revision;
  value["reason"] = version.reason;
  value["created_at"] = version.created_at;
  return value;
}

// Empty optionals are written as null and their keys are kept. An ingest without git, previous
// version or version ends in "git_executable":null,"previous_version_ref":null,"version":null.
ordered_json to_json(const PreparedIngest& ingest) {
  ordered_json value = ordered_json::object();
  value["operation_id"] = ingest.operation_id;
  value["center"] = content_contracts::to_json(ingest.center);
  value["origin_item_id"] = ingest.origin_item_id;
  value["artifact"] = to_json(ingest.artifact);
  value["git_executable"] = ingest.git_executable ? ordered_json(ingest.git_executable->string()) : ordered_json(nullptr);
  value["previous_version_ref"] = optional_value(ingest.previous_version_ref);
  value["version"] = ingest.version ? to_json(*ingest.version) : ordered_json(nullptr);
  return value;
}

ordered_json to_json(const PreparedRemoval& removal) {
  ordered_json value = ordered_json::object();
  value["operation_id"] = removal.operation_id;
  value["item_id"] = removal.item_id;
  // The decision is stored as text, which prepared_removal_from_json turns back with
  // parse_unmanaged_decision; a new decision has to be known to both functions.
  value["decision"] = content_contracts::to_string(removal.decision);
  value["center"] = removal.center ? content_contracts::to_json(*removal.center) : ordered_json(nullptr);
  value["artifact"] = removal.artifact ? to_json(*removal.artifact) : ordered_json(nullptr);
  return value;
}

std::expected<std::string, CatalogError> write_prepared_ingest(const PreparedIngest& ingest) {
  return dump_compact(to_json(ingest));
}

// Keeps only the center, as {"center":{...}}, and drops the operation, artifact and version.
// read_prepared_ingest cannot read this shorter form, since it asks for operation_id first.
std::expected<std::string, CatalogError> write_settled_ingest(const CenterSnapshot& center) {
  ordered_json value = ordered_json::object();
  value["center"] = content_contracts::to_json(center);
  return dump_compact(value);
}

// Asks for nothing but the center, so it reads the settled form and also the full text from
// write_prepared_ingest, which holds the same key.
std::expected<CenterSnapshot, CatalogError> read_settled_ingest(std::string_view text) {
  ORVANE_TRY(value, parse(text));
  ORVANE_TRY_VOID(object_of(*value, ingest_record));
  ORVANE_TRY(center_value, required_member(*value, "center", ingest_record));
  // The outer star unwraps the expected and the inner one follows a pointer to the member, so the
  // parsed value must stay alive until read_center returns.
  return read_center(**center_value);
}

std::expected<StagedArtifact, CatalogError> staged_artifact_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(object_of(value, artifact_record));
  ORVANE_TRY(operation, required_text(value, "operation_id", artifact_record));
  ORVANE_TRY(hash, required_text(value, "artifact_hash", artifact_record));
  ORVANE_TRY(staged, required_text(value, "staged_path", artifact_record));
  ORVANE_TRY(final_path, required_text(value, "final_path", artifact_record));
  // Members are filled by position and a string converts to a path, so reordering the struct's
  // members could still compile while putting values in the wrong place.
  return StagedArtifact{std::move(*operation), std::move(*hash), std::move(*staged), std::move(*final_path)};
}

std::expected<PreparedIngest, CatalogError> read_prepared_ingest(std::string_view text) {
  ORVANE_TRY(value, parse(text));
  ORVANE_TRY_VOID(object_of(*value, ingest_record));
  PreparedIngest ingest;
  ORVANE_TRY(operation, required_text(*value, "operation_id", ingest_record));
  ingest.operation_id = std::move(*operation);
  ORVANE_TRY(center_value, required_member(*value, "center", ingest_record));
  ORVANE_TRY(center, read_center(**center_value));
  ingest.center = std::move(*center);
  ORVANE_TRY(origin, required_text(*value, "origin_item_id", ingest_record));
  ingest.origin_item_id = std::move(*origin);
  ORVANE_TRY(artifact_value, required_member(*value, "artifact", ingest_record));
  ORVANE_TRY(artifact, staged_artifact_from_json(**artifact_value));
  ingest.artifact = std::move(*artifact);

  // There are three outcomes: a failed read leaves through ORVANE_TRY, an empty optional leaves
  // git_executable unset, and a text, reached as **git, becomes the path.
  ORVANE_TRY(git, optional_text(*value, "git_executable", ingest_record));
  if (*git) ingest.git_executable = std::filesystem::path(**git);
  ORVANE_TRY(previous, optional_text(*value, "previous_version_ref", ingest_record));
  ingest.previous_version_ref = std::move(*previous);
  // No version value is a normal state and leaves the optional empty, but one that is present must
  // read in full or the whole ingest fails.
  if (const auto* version_value = present_field(*value, "version")) {
    ORVANE_TRY(version, version_from_json(*version_value));
    ingest.version = std::move(*version);
  }
  return ingest;
}

// Works on a parsed value, so a caller that already holds the JSON can skip read_prepared_removal,
// which adds only the parsing.
std::expected<PreparedRemoval, CatalogError> prepared_removal_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(object_of(value, removal_record));
  PreparedRemoval removal;
  ORVANE_TRY(operation, required_text(value, "operation_id", removal_record));
  ORVANE_TRY(item, required_text(value, "item_id", removal_record));
  ORVANE_TRY(decision_text, required_text(value, "decision", removal_record));
  auto decision = content_contracts::parse_unmanaged_decision(*decision_text);
  // An unknown decision is refused and not replaced by a default: "ignore" gives "unknown variant
  // `ignore`, expected `pending` or `ignored`". The text lists the accepted words by hand, so a
  // new decision needs adding here.
  if (!decision) return std::unexpected("unknown variant `" + *decision_text + "`, expected `pending` or `ignored`");
  removal.operation_id = std::move(*operation);
  removal.item_id = std::move(*item);
  removal.decision = *decision;
  // Center and artifact are independent of each other: either may be absent, and nothing here
  // requires them to come as a pair.
  if (const auto* center_value = present_field(value, "center")) {
    ORVANE_TRY(center, read_center(*center_value));
    removal.center = std::move(*center);
  }
  if (const auto* artifact_value = present_field(value, "artifact")) {
    ORVANE_TRY(artifact, staged_artifact_from_json(*artifact_value));
    removal.artifact = std::move(*artifact);
  }
  return removal;
}

std::expected<PreparedRemoval, CatalogError> read_prepared_removal(std::string_view text) {
  ORVANE_TRY(value, parse(text));
  return prepared_removal_from_json(*value);
}

}  // namespace orvane::catalog::model
