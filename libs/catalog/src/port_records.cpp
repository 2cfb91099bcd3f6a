/*
 * Writes the catalog port's records as ordered JSON and reads some of them back from text or
 * parsed values. Writing is handed to the `base::wire` overloads, except for the operation result,
 * which is assembled by hand. A text reader parses strictly first, then passes the value to the
 * matching value reader. That one checks for an object, pulls members through the `fields` helpers
 * and returns at the first failure, so a caller gets a complete record or one error. The order of
 * the reads therefore decides which error a record with several faults reports.
 */
#include <nlohmann/json.hpp>

#include "orvane/catalog/port_records.hpp"

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/catalog/port_records_wire.hpp"
#include "record_fields.hpp"

namespace orvane::catalog::port {
namespace {

using nlohmann::ordered_json;
namespace fields = model::fields;

// The name goes into the failure texts, as in "missing field `state` in struct
// ContentSourceSnapshot", so changing it changes messages that the tests compare word for word.
constexpr fields::Record snapshot_record{"struct ContentSourceSnapshot", invalid_catalog_record_code};
constexpr fields::Record impact_record{"struct ContentRemovalImpact", invalid_catalog_record_code};
constexpr fields::Record reference_record{"struct RemovalSubagentReference", invalid_catalog_record_code};
constexpr fields::Record edits_record{"struct UnsavedEdits", invalid_catalog_record_code};

std::unexpected<base::Error> port_record_error(std::string message) {
  return std::unexpected(base::Error(std::string(invalid_catalog_record_code), std::move(message)));
}

}  // namespace

std::string_view to_string(ContentSourceState state) { return base::wire::text(state); }

std::optional<ContentSourceState> parse_content_source_state(std::string_view text) {
  return base::wire::from_text<ContentSourceState>(text);
}

// Hands back the path's native bytes unchanged once they pass the UTF-8 check. Binding `native()`
// to a `std::string` relies on a platform whose paths are made of `char`, as on POSIX.
std::expected<std::string, base::Error> path_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::is_valid_utf8(text))
    return std::unexpected(base::Error("invalid_path_text", "path contains invalid UTF-8 characters"));
  return text;
}

ordered_json to_json(ContentSourceState state) { return std::string(to_string(state)); }

ordered_json to_json(const ContentSourceSnapshot& snapshot) { return base::wire::write(snapshot); }

ordered_json to_json(const RemovalSubagentReference& reference) { return base::wire::write(reference); }

// Can fail where the other writers here can't: an impact holds file system paths, and one whose
// bytes are not UTF-8 is refused.
std::expected<ordered_json, base::Error> to_json(const ContentRemovalImpact& impact) { return base::wire::write(impact); }

ordered_json to_json(const ContentRemovalResult& result) { return base::wire::write(result); }

ordered_json to_json(const ContentVersion& version) { return base::wire::write(version); }

// `ordered_json` keeps insertion order, so these assignments fix the order of the members in the
// output.
ordered_json to_json(const OperationResult<CenterSnapshot>& result) {
  ordered_json value = ordered_json::object();
  value["operationId"] = result.operation_id;
  value["affected"] = result.affected;
  value["value"] = content_contracts::to_json(result.value);
  return value;
}

// A value that is not a string falls through to the same refusal as an unknown word: 7 is reported
// as "unknown variant `7`".
std::expected<ContentSourceState, base::Error> content_source_state_from_json(const nlohmann::json& value) {
  if (value.is_string()) {
    if (auto state = parse_content_source_state(value.get_ref<const std::string&>())) return *state;
  }
  std::string expected;
  // This list feeds the message alone; parsing doesn't consult it. A new state must be added here
  // too, or the refusal will leave it out.
  for (auto text : {"no_source", "unchecked", "unchanged", "update_available", "source_removed", "failed"}) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(text) + "`";
  }
  // A string is shown raw, since `dump()` would put JSON quotes inside the backquotes.
  const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
  return port_record_error("unknown variant `" + shown + "`, expected one of " + expected);
}

std::expected<ContentSourceSnapshot, base::Error> content_source_snapshot_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, snapshot_record));
  // Looked up by hand so that an absent state reads as a missing field, while a null one reaches
  // the state reader and is refused as "unknown variant `null`".
  auto state_field = value.find("state");
  if (state_field == value.end()) return fields::missing_field("state", snapshot_record);
  ORVANE_TRY(state, content_source_state_from_json(*state_field));
  ContentSourceSnapshot snapshot;
  snapshot.state = *state;
  // Each key is paired with a pointer to the member it fills. The pairs must share one type for
  // the list to deduce, so a member that is not an optional text needs its own read below.
  for (auto [key, field] : {std::pair{"sourceId", &snapshot.source_id}, std::pair{"sourceName", &snapshot.source_name},
                            std::pair{"sourceRevision", &snapshot.source_revision},
                            std::pair{"checkedArtifactHash", &snapshot.checked_artifact_hash},
                            std::pair{"observedContentHash", &snapshot.observed_content_hash},
                            std::pair{"confirmation", &snapshot.confirmation},
                            std::pair{"reasonCode", &snapshot.reason_code}}) {
    ORVANE_TRY(text, fields::optional_text(value, key, snapshot_record));
    *field = std::move(*text);
  }
  ORVANE_TRY(checked_at, fields::optional_integer(value, "checkedAt", snapshot_record));
  snapshot.checked_at = *checked_at;
  return snapshot;
}

std::expected<RemovalSubagentReference, base::Error> removal_subagent_reference_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, reference_record));
  ORVANE_TRY(id, fields::required_text(value, "subagentId", reference_record));
  ORVANE_TRY(name, fields::required_text(value, "name", reference_record));
  ORVANE_TRY(revision, fields::required_unsigned(value, "revision", reference_record));
  ORVANE_TRY(agents, fields::required_texts(value, "agentIds", reference_record));
  return RemovalSubagentReference{std::move(*id), std::move(*name), *revision, std::move(*agents)};
}

// The elements of `changes` are read under the same record, so a fault inside one also names
// struct UnsavedEdits.
std::expected<UnsavedEdits, base::Error> unsaved_edits_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, edits_record));
  UnsavedEdits edits;
  ORVANE_TRY(folder, fields::required_text(value, "workingCopy", edits_record));
  edits.working_copy = std::move(*folder);
  ORVANE_TRY(hash, fields::required_text(value, "contentHash", edits_record));
  edits.content_hash = std::move(*hash);
  // Missing, null and non-array all get the same refusal, unlike the impact's optional lists. An
  // empty array is accepted and leaves no changes.
  const auto changes = value.find("changes");
  if (changes == value.end() || !changes->is_array()) return fields::invalid_field("changes", edits_record, "a sequence");
  for (const auto& element : *changes) {
    ORVANE_TRY_VOID(fields::object_of(element, edits_record));
    ORVANE_TRY(path, fields::required_text(element, "path", edits_record));
    ORVANE_TRY(kind, fields::required_text(element, "change", edits_record));
    using content_contracts::ContentChangeKind;
    std::optional<ContentChangeKind> change;
    // Matches the text against `to_string` of each listed kind. A kind added to the enum is
    // refused here until it joins this list, and the message below needs it as well.
    for (auto known : {ContentChangeKind::Added, ContentChangeKind::Removed, ContentChangeKind::Modified})
      if (content_contracts::to_string(known) == *kind) change = known;
    if (!change) return fields::invalid_field("change", edits_record, "added, removed or modified");
    edits.changes.push_back({std::move(*path), *change});
  }
  return edits;
}

std::expected<ContentRemovalImpact, base::Error> content_removal_impact_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, impact_record));
  ContentRemovalImpact impact;
  for (auto [key, field] : {std::pair{"centerId", &impact.center_id}, std::pair{"name", &impact.name},
                            std::pair{"artifactHash", &impact.artifact_hash}}) {
    ORVANE_TRY(text, fields::required_text(value, key, impact_record));
    *field = std::move(*text);
  }
  ORVANE_TRY(agents, fields::required_texts(value, "directAgentIds", impact_record));
  impact.direct_agent_ids = std::move(*agents);
  ORVANE_TRY(paths, fields::required_texts(value, "managedEntryPaths", impact_record));
  // Order and duplicates are kept, and the paths are not looked up on disk.
  for (auto& path : *paths) impact.managed_entry_paths.emplace_back(std::move(path));
  ORVANE_TRY(source, fields::optional_text(value, "sourceId", impact_record));
  impact.source_id = std::move(*source);
  ORVANE_TRY(item, fields::optional_text(value, "sourceItemId", impact_record));
  impact.source_item_id = std::move(*item);
  ORVANE_TRY(count, fields::required_unsigned(value, "versionCount", impact_record));
  impact.version_count = *count;
  // Missing and null both leave the list empty; another type is refused.
  if (auto subagents = value.find("subagents"); subagents != value.end() && !subagents->is_null()) {
    if (!subagents->is_array()) return fields::invalid_field("subagents", impact_record, "a sequence");
    for (const auto& element : *subagents) {
      // One bad reference fails the whole impact, with the error naming the reference's own
      // struct.
      ORVANE_TRY(reference, removal_subagent_reference_from_json(element));
      impact.subagents.push_back(std::move(*reference));
    }
  }
  if (auto edits = value.find("unsavedEdits"); edits != value.end() && !edits->is_null()) {
    ORVANE_TRY(read, unsaved_edits_from_json(*edits));
    impact.unsaved_edits = std::move(*read);
  }
  return impact;
}

// Strict parsing refuses a repeated key with "invalid_json", where nlohmann's plain parse would
// quietly keep one of the values.
std::expected<ContentSourceSnapshot, base::Error> read_content_source_snapshot(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return content_source_snapshot_from_json(*value);
}

std::expected<ContentRemovalImpact, base::Error> read_content_removal_impact(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return content_removal_impact_from_json(*value);
}

}  // namespace orvane::catalog::port
