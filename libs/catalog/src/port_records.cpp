#include <nlohmann/json.hpp>

#include "orvane/catalog/port_records.hpp"

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "record_fields.hpp"

namespace orvane::catalog::port {
namespace {

using nlohmann::ordered_json;
namespace fields = model::fields;

constexpr fields::Record snapshot_record{"struct ContentSourceSnapshot", invalid_catalog_record_code};
constexpr fields::Record impact_record{"struct ContentRemovalImpact", invalid_catalog_record_code};
constexpr fields::Record reference_record{"struct RemovalSubagentReference", invalid_catalog_record_code};
constexpr fields::Record edits_record{"struct UnsavedEdits", invalid_catalog_record_code};

ordered_json port_optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::unexpected<base::Error> port_record_error(std::string message) {
  return std::unexpected(base::Error(std::string(invalid_catalog_record_code), std::move(message)));
}

}  // namespace

std::string_view to_string(ContentSourceState state) {
  switch (state) {
    case ContentSourceState::NoSource: return "no_source";
    case ContentSourceState::Unchecked: return "unchecked";
    case ContentSourceState::Unchanged: return "unchanged";
    case ContentSourceState::UpdateAvailable: return "update_available";
    case ContentSourceState::SourceRemoved: return "source_removed";
    case ContentSourceState::Failed: return "failed";
  }
  return "failed";
}

std::optional<ContentSourceState> parse_content_source_state(std::string_view text) {
  for (auto state : {ContentSourceState::NoSource, ContentSourceState::Unchecked, ContentSourceState::Unchanged,
                     ContentSourceState::UpdateAvailable, ContentSourceState::SourceRemoved, ContentSourceState::Failed})
    if (to_string(state) == text) return state;
  return std::nullopt;
}

std::expected<std::string, base::Error> path_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::is_valid_utf8(text))
    return std::unexpected(base::Error("invalid_path_text", "path contains invalid UTF-8 characters"));
  return text;
}

ordered_json to_json(ContentSourceState state) { return std::string(to_string(state)); }

ordered_json to_json(const ContentSourceSnapshot& snapshot) {
  ordered_json value = ordered_json::object();
  value["state"] = to_json(snapshot.state);
  value["sourceId"] = port_optional_text(snapshot.source_id);
  value["sourceName"] = port_optional_text(snapshot.source_name);
  value["sourceRevision"] = port_optional_text(snapshot.source_revision);
  value["checkedArtifactHash"] = port_optional_text(snapshot.checked_artifact_hash);
  value["observedContentHash"] = port_optional_text(snapshot.observed_content_hash);
  value["confirmation"] = port_optional_text(snapshot.confirmation);
  value["reasonCode"] = port_optional_text(snapshot.reason_code);
  value["checkedAt"] = snapshot.checked_at ? ordered_json(*snapshot.checked_at) : ordered_json(nullptr);
  return value;
}

ordered_json to_json(const RemovalSubagentReference& reference) {
  ordered_json value = ordered_json::object();
  value["subagentId"] = reference.subagent_id;
  value["name"] = reference.name;
  value["revision"] = reference.revision;
  value["agentIds"] = reference.agent_ids;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const ContentRemovalImpact& impact) {
  ordered_json paths = ordered_json::array();
  for (const auto& path : impact.managed_entry_paths) {
    ORVANE_TRY(text, path_text(path));
    paths.push_back(std::move(*text));
  }
  ordered_json subagents = ordered_json::array();
  for (const auto& reference : impact.subagents) subagents.push_back(to_json(reference));
  ordered_json value = ordered_json::object();
  value["centerId"] = impact.center_id;
  value["name"] = impact.name;
  value["artifactHash"] = impact.artifact_hash;
  value["directAgentIds"] = impact.direct_agent_ids;
  value["managedEntryPaths"] = std::move(paths);
  value["sourceId"] = port_optional_text(impact.source_id);
  value["sourceItemId"] = port_optional_text(impact.source_item_id);
  value["versionCount"] = impact.version_count;
  value["subagents"] = std::move(subagents);
  value["unsavedEdits"] = nullptr;
  if (impact.unsaved_edits) {
    ORVANE_TRY(folder, path_text(impact.unsaved_edits->working_copy));
    ordered_json changes = ordered_json::array();
    for (const auto& change : impact.unsaved_edits->changes)
      changes.push_back({{"path", change.path}, {"change", content_contracts::to_string(change.change)}});
    value["unsavedEdits"] = {{"workingCopy", std::move(*folder)},
                             {"contentHash", impact.unsaved_edits->content_hash},
                             {"changes", std::move(changes)}};
  }
  return value;
}

ordered_json to_json(const ContentRemovalResult& result) {
  ordered_json value = ordered_json::object();
  value["operationId"] = result.operation_id;
  value["removedCenterId"] = result.removed_center_id;
  value["preservedUnknownEntries"] = result.preserved_unknown_entries;
  return value;
}

ordered_json to_json(const ContentVersion& version) {
  ordered_json value = ordered_json::object();
  value["id"] = version.id;
  value["centerId"] = version.center_id;
  value["artifactHash"] = version.artifact_hash;
  value["gitRevision"] = version.git_revision;
  value["reason"] = version.reason;
  value["createdAt"] = version.created_at;
  value["current"] = version.current;
  return value;
}

ordered_json to_json(const OperationResult<CenterSnapshot>& result) {
  ordered_json value = ordered_json::object();
  value["operationId"] = result.operation_id;
  value["affected"] = result.affected;
  value["value"] = content_contracts::to_json(result.value);
  return value;
}

std::expected<ContentSourceState, base::Error> content_source_state_from_json(const nlohmann::json& value) {
  if (value.is_string()) {
    if (auto state = parse_content_source_state(value.get_ref<const std::string&>())) return *state;
  }
  std::string expected;
  for (auto text : {"no_source", "unchecked", "unchanged", "update_available", "source_removed", "failed"}) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(text) + "`";
  }
  const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
  return port_record_error("unknown variant `" + shown + "`, expected one of " + expected);
}

std::expected<ContentSourceSnapshot, base::Error> content_source_snapshot_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, snapshot_record));
  auto state_field = value.find("state");
  if (state_field == value.end()) return fields::missing_field("state", snapshot_record);
  ORVANE_TRY(state, content_source_state_from_json(*state_field));
  ContentSourceSnapshot snapshot;
  snapshot.state = *state;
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

std::expected<UnsavedEdits, base::Error> unsaved_edits_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, edits_record));
  UnsavedEdits edits;
  ORVANE_TRY(folder, fields::required_text(value, "workingCopy", edits_record));
  edits.working_copy = std::move(*folder);
  ORVANE_TRY(hash, fields::required_text(value, "contentHash", edits_record));
  edits.content_hash = std::move(*hash);
  const auto changes = value.find("changes");
  if (changes == value.end() || !changes->is_array()) return fields::invalid_field("changes", edits_record, "a sequence");
  for (const auto& element : *changes) {
    ORVANE_TRY_VOID(fields::object_of(element, edits_record));
    ORVANE_TRY(path, fields::required_text(element, "path", edits_record));
    ORVANE_TRY(kind, fields::required_text(element, "change", edits_record));
    using content_contracts::ContentChangeKind;
    std::optional<ContentChangeKind> change;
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
  for (auto& path : *paths) impact.managed_entry_paths.emplace_back(std::move(path));
  ORVANE_TRY(source, fields::optional_text(value, "sourceId", impact_record));
  impact.source_id = std::move(*source);
  ORVANE_TRY(item, fields::optional_text(value, "sourceItemId", impact_record));
  impact.source_item_id = std::move(*item);
  ORVANE_TRY(count, fields::required_unsigned(value, "versionCount", impact_record));
  impact.version_count = *count;
  if (auto subagents = value.find("subagents"); subagents != value.end() && !subagents->is_null()) {
    if (!subagents->is_array()) return fields::invalid_field("subagents", impact_record, "a sequence");
    for (const auto& element : *subagents) {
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

std::expected<ContentSourceSnapshot, base::Error> read_content_source_snapshot(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return content_source_snapshot_from_json(*value);
}

std::expected<ContentRemovalImpact, base::Error> read_content_removal_impact(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return content_removal_impact_from_json(*value);
}

}  // namespace orvane::catalog::port
