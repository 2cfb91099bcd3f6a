/*
 * Turns the staged artifact, prepared ingest and prepared removal records into JSON and back. The
 * writers build ordered_json, so keys come out in the order they are assigned, and write absent
 * optionals as explicit nulls. The readers parse strictly, check that they hold an object and then
 * take one field after another, returning the first problem as plain text. A key renamed in a
 * writer must be renamed in its reader too, or records written earlier stop loading.
 */
#include "orvane/persistence/repositories/library_records.hpp"

#include "orvane/base/json.hpp"
#include "repositories/json_fields.hpp"

namespace orvane::persistence::library {
namespace {

using nlohmann::ordered_json;
using repositories::optional_text;
using repositories::required_integer;
using repositories::required_text;

// Both branches are wrapped in ordered_json so that the conditional has a single type.
ordered_json optional_value(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Reduces the parser's error to its message, because the readers here report errors as strings.
std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  auto value = base::strict_json(text);
  if (!value) return std::unexpected(std::string(value.error().message()));
  return std::move(*value);
}

std::expected<PreparedIngestVersion, std::string> version_from_json(const nlohmann::json& value) {
  constexpr std::string_view record = "struct PreparedIngestVersion";
  auto object = repositories::object_of(value, record);
  if (!object) return std::unexpected(object.error());
  PreparedIngestVersion version;
  // Pairs each key with a pointer to the member it fills, so one loop covers all the text fields.
  // The order of the pairs decides which error is reported when several fields are bad.
  for (auto [key, field] : {std::pair{"id", &version.id}, std::pair{"center_id", &version.center_id},
                            std::pair{"artifact_hash", &version.artifact_hash},
                            std::pair{"git_revision", &version.git_revision}, std::pair{"reason", &version.reason}}) {
    auto text = required_text(value, key, record);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto created = required_integer(value, "created_at", record);
  if (!created) return std::unexpected(created.error());
  version.created_at = *created;
  return version;
}

}  // namespace

// dump() throws when a string isn't valid UTF-8, which a file path or a reason text could cause;
// the exception becomes an error value here so that callers need no try block.
std::expected<std::string, std::string> dump_compact(const ordered_json& value) {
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

// Writes every key even when its value is absent. The nested center uses the content contracts'
// own writer, so its layout is decided there and not here.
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
  // Any decision other than Ignored is written as "pending", so a new enum value needs its own
  // text here and a matching branch in prepared_removal_from_json.
  value["decision"] = removal.decision == UnmanagedDecision::Ignored ? "ignored" : "pending";
  value["center"] = removal.center ? content_contracts::to_json(*removal.center) : ordered_json(nullptr);
  value["artifact"] = removal.artifact ? to_json(*removal.artifact) : ordered_json(nullptr);
  return value;
}

// The counterpart of read_prepared_ingest; it fails only when dump_compact does.
std::expected<std::string, std::string> write_prepared_ingest(const PreparedIngest& ingest) {
  return dump_compact(to_json(ingest));
}

static std::expected<CenterSnapshot, std::string> read_center(const nlohmann::json& value) {
  auto center = content_contracts::center_snapshot_from_json(value);
  if (!center) return std::unexpected(std::string(center.error().message()));
  return std::move(*center);
}

// Reads all four fields before moving any of them into the record. Each is required, and the two
// paths are rebuilt from their text without checking that they exist on disk.
std::expected<StagedArtifact, std::string> staged_artifact_from_json(const nlohmann::json& value) {
  constexpr std::string_view record = "struct StagedArtifact";
  auto object = repositories::object_of(value, record);
  if (!object) return std::unexpected(object.error());
  StagedArtifact artifact;
  auto operation = required_text(value, "operation_id", record);
  if (!operation) return std::unexpected(operation.error());
  auto hash = required_text(value, "artifact_hash", record);
  if (!hash) return std::unexpected(hash.error());
  auto staged = required_text(value, "staged_path", record);
  if (!staged) return std::unexpected(staged.error());
  auto final_path = required_text(value, "final_path", record);
  if (!final_path) return std::unexpected(final_path.error());
  artifact.operation_id = std::move(*operation);
  artifact.artifact_hash = std::move(*hash);
  artifact.staged_path = std::move(*staged);
  artifact.final_path = std::move(*final_path);
  return artifact;
}

// Needs operation_id, center, origin_item_id and artifact, while version may be absent. The checks
// run in the order written, so text lacking both center and artifact reports center.
std::expected<PreparedIngest, std::string> read_prepared_ingest(std::string_view text) {
  constexpr std::string_view record = "struct PreparedIngest";
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  auto object = repositories::object_of(*value, record);
  if (!object) return std::unexpected(object.error());
  PreparedIngest ingest;
  auto operation = required_text(*value, "operation_id", record);
  if (!operation) return std::unexpected(operation.error());
  ingest.operation_id = std::move(*operation);

  // Nested objects are looked up with find, so a missing key yields the missing-field error rather
  // than a read through the end iterator.
  auto center = value->find("center");
  if (center == value->end()) return std::unexpected(repositories::missing_field("center", record));
  auto snapshot = read_center(*center);
  if (!snapshot) return std::unexpected(snapshot.error());
  ingest.center = std::move(*snapshot);

  auto origin = required_text(*value, "origin_item_id", record);
  if (!origin) return std::unexpected(origin.error());
  ingest.origin_item_id = std::move(*origin);

  auto artifact = value->find("artifact");
  if (artifact == value->end()) return std::unexpected(repositories::missing_field("artifact", record));
  auto staged = staged_artifact_from_json(*artifact);
  if (!staged) return std::unexpected(staged.error());
  ingest.artifact = std::move(*staged);

  // The result has two layers: the outer one says whether reading failed, the inner one whether
  // there is a value. Hence the check on git, then on *git, and the double dereference for the
  // text.
  auto git = optional_text(*value, "git_executable", record);
  if (!git) return std::unexpected(git.error());
  if (*git) ingest.git_executable = std::filesystem::path(**git);
  auto previous = optional_text(*value, "previous_version_ref", record);
  if (!previous) return std::unexpected(previous.error());
  ingest.previous_version_ref = std::move(*previous);
  auto version = value->find("version");
  // A missing key and an explicit null both leave the version empty, which matches the null that
  // to_json writes. Any other value must be a complete version record, or the whole read fails.
  if (version != value->end() && !version->is_null()) {
    auto read = version_from_json(*version);
    if (!read) return std::unexpected(read.error());
    ingest.version = std::move(*read);
  }
  return ingest;
}

// Takes JSON that is already parsed, so a removal held inside a larger document can be read
// without going through text; read_prepared_removal is the entry for text. Unlike in an ingest,
// center and artifact are both optional here.
std::expected<PreparedRemoval, std::string> prepared_removal_from_json(const nlohmann::json& value) {
  constexpr std::string_view record = "struct PreparedRemoval";
  auto object = repositories::object_of(value, record);
  if (!object) return std::unexpected(object.error());
  PreparedRemoval removal;
  auto operation = required_text(value, "operation_id", record);
  if (!operation) return std::unexpected(operation.error());
  auto item = required_text(value, "item_id", record);
  if (!item) return std::unexpected(item.error());
  auto decision = required_text(value, "decision", record);
  if (!decision) return std::unexpected(decision.error());
  // The match is exact and case-sensitive: "Ignored" with a capital is rejected with the error
  // naming the two accepted words.
  if (*decision == "pending")
    removal.decision = UnmanagedDecision::Pending;
  else if (*decision == "ignored")
    removal.decision = UnmanagedDecision::Ignored;
  else
    return std::unexpected("unknown variant `" + *decision + "`, expected `pending` or `ignored`");
  removal.operation_id = std::move(*operation);
  removal.item_id = std::move(*item);

  // Null and a missing key mean no center, but a center that is present and malformed fails the
  // removal instead of being dropped, and the artifact below follows the same rule.
  if (auto center = value.find("center"); center != value.end() && !center->is_null()) {
    auto snapshot = read_center(*center);
    if (!snapshot) return std::unexpected(snapshot.error());
    removal.center = std::move(*snapshot);
  }
  if (auto artifact = value.find("artifact"); artifact != value.end() && !artifact->is_null()) {
    auto staged = staged_artifact_from_json(*artifact);
    if (!staged) return std::unexpected(staged.error());
    removal.artifact = std::move(*staged);
  }
  return removal;
}

std::expected<PreparedRemoval, std::string> read_prepared_removal(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  return prepared_removal_from_json(*value);
}

}  // namespace orvane::persistence::library
