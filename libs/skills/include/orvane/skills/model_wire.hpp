/*
 * Gives each record and enumeration of the skills model its JSON names, as `constexpr` tables that
 * pair a wire key with a member pointer. An overload of `wire_table` is chosen by its
 * `std::type_identity` tag alone. Argument-dependent lookup finds it from other namespaces because
 * the tagged type lives in this one, so a new table belongs in the type's own namespace. The
 * return types are deduced, so a table must be defined before code that uses it. Renaming a member
 * without its pointer stops the build, but changing a key text compiles and silently changes the
 * JSON that programs exchange.
 */
#pragma once
// The wire tables of model.hpp (wire_record.hpp), beside those of the agent descriptors and the
// catalog's records that its records hold: only the sources that write or read those records as
// JSON, or make their TypeScript types, include them.

#include <type_traits>

#include "orvane/agent-contracts/agent_descriptor_wire.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/catalog/port_records_wire.hpp"
#include "orvane/skills/model.hpp"

namespace orvane::skills::model {

constexpr auto wire_table(std::type_identity<SkillApplicationCommand>) {
  // No enumerator is named here, so the texts go by position: reordering the enumerators in the
  // model without this list would swap "enable" and "disable" while still compiling.
  return base::wire::enumeration<SkillApplicationCommand>("SkillApplicationCommand", {"enable", "disable"});
}

// Three texts, so a reader cannot treat this state as a boolean: "mixed" is neither "on" nor
// "off". The order must follow the enumerators.
constexpr auto wire_table(std::type_identity<SkillAggregateState>) {
  return base::wire::enumeration<SkillAggregateState>("SkillAggregateState", {"off", "on", "mixed"});
}

constexpr auto wire_table(std::type_identity<MasterControl>) {
  using R = MasterControl;
  using base::wire::field;
  using base::wire::omitted;
  // Only `disabledReason` carries the `omitted` mark. `revision` is in the answer so that a client
  // can send it back with its next request.
  return base::wire::record<R>("MasterControl", field("disabledReason", &R::disabled_reason, omitted),
                               field("state", &R::state), field("command", &R::command),
                               field("revision", &R::revision));
}

constexpr auto wire_table(std::type_identity<SkillApplicationSnapshot>) {
  using R = SkillApplicationSnapshot;
  using base::wire::field;
  using base::wire::omitted;
  // `entryPath` is the one field in these tables given `path_text`; the path must keep that
  // conversion. The last two fields carry the `omitted` mark, the first five do not.
  return base::wire::record<R>("SkillApplicationSnapshot", field("state", &R::state),
                               field("relationExists", &R::relation_exists), field("reasonCode", &R::reason_code),
                               field("actions", &R::actions), field("entryPath", &R::entry_path, base::wire::path_text),
                               field("contentRelation", &R::content_relation, omitted),
                               field("extensionFailure", &R::extension_failure, omitted));
}

constexpr auto wire_table(std::type_identity<AgentApplicationDetail>) {
  using R = AgentApplicationDetail;
  using base::wire::field;
  return base::wire::record<R>("AgentApplicationDetail", field("agent", &R::agent),
                               field("application", &R::application), field("revision", &R::revision));
}

// A row is filled in two parts: `row_cells` works out `applications` and `master`, and its caller
// supplies the id, name and hash.
constexpr auto wire_table(std::type_identity<SkillRow>) {
  using R = SkillRow;
  using base::wire::field;
  return base::wire::record<R>("SkillRow", field("id", &R::id), field("name", &R::name),
                               field("artifactHash", &R::artifact_hash), field("applications", &R::applications),
                               field("master", &R::master));
}

constexpr auto wire_table(std::type_identity<BuiltInDescriptions>) {
  using R = BuiltInDescriptions;
  using base::wire::field;
  // "zh-CN" has a hyphen, which a C++ member name cannot have, so key and member differ here by
  // more than letter case.
  return base::wire::record<R>("BuiltInDescriptions", field("zh-CN", &R::zh_cn), field("en", &R::en));
}

constexpr auto wire_table(std::type_identity<BuiltInSkill>) {
  using R = BuiltInSkill;
  using base::wire::field;
  return base::wire::record<R>(
      "BuiltInSkill", field("id", &R::id), field("itemId", &R::item_id), field("name", &R::name),
      field("descriptions", &R::descriptions), field("centerId", &R::center_id),
      field("conflictingCenterId", &R::conflicting_center_id), field("hidden", &R::hidden),
      field("installedAgentIds", &R::installed_agent_ids), field("updateAvailable", &R::update_available),
      field("nameConflict", &R::name_conflict), field("sourceMissing", &R::source_missing));
}

// Used for more than detection: when a request covers every agent, `prepare_application_changes`
// also reports here an agent whose extension failed its call, so `code` may come from either.
constexpr auto wire_table(std::type_identity<LeftOutAgent>) {
  using R = LeftOutAgent;
  using base::wire::field;
  return base::wire::record<R>("LeftOutAgent", field("agent", &R::agent), field("code", &R::code),
                               field("message", &R::message));
}

constexpr auto wire_table(std::type_identity<SkillsSnapshot>) {
  using R = SkillsSnapshot;
  using base::wire::field;
  // `total` has no member behind it: it is computed from `skills` when the table is applied, so a
  // snapshot with three rows gives 3 and the two cannot disagree. Setting a total by hand is not
  // possible.
  return base::wire::record<R>(
      "SkillsSnapshot", field("agents", &R::agents),
      base::wire::derived<R, std::uint64_t>("total", [](const R& snapshot) -> std::uint64_t { return snapshot.skills.size(); }),
      field("skills", &R::skills), field("builtIns", &R::built_ins), field("storageIssues", &R::storage_issues),
      field("leftOutAgents", &R::left_out_agents));
}

// `set_applications` compares `revision` with the current state, so a client must copy it from a
// fresh answer. `requestId` should be reused only to repeat the same request, which is then
// answered from the journal.
constexpr auto wire_table(std::type_identity<SkillApplicationRequest>) {
  using R = SkillApplicationRequest;
  using base::wire::field;
  return base::wire::record<R>("SkillApplicationRequest", field("centerId", &R::center_id),
                               field("target", &R::target), field("command", &R::command),
                               field("revision", &R::revision), field("requestId", &R::request_id));
}

constexpr auto wire_table(std::type_identity<AgentConflictRequest>) {
  using R = AgentConflictRequest;
  using base::wire::field;
  return base::wire::record<R>("AgentConflictRequest", field("centerId", &R::center_id),
                               field("agentId", &R::agent_id), field("candidateItemId", &R::candidate_item_id),
                               field("choice", &R::choice), field("previewToken", &R::preview_token),
                               field("requestId", &R::request_id));
}

constexpr auto wire_table(std::type_identity<PreviewFacts>) {
  using R = PreviewFacts;
  using base::wire::field;
  // These keys are snake_case, unlike the camelCase of the other records here. Bringing them in
  // line would change the written text, and with it anything compared with or computed from that
  // text.
  return base::wire::record<R>("PreviewFacts", field("center", &R::center), field("entry", &R::entry),
                               field("center_hash", &R::center_hash), field("entry_hash", &R::entry_hash),
                               field("entry_identity", &R::entry_identity),
                               field("candidate_item_id", &R::candidate_item_id),
                               field("candidate_revision", &R::candidate_revision), field("choice", &R::choice));
}

constexpr auto wire_table(std::type_identity<RestoreAgentOriginalRequest>) {
  using R = RestoreAgentOriginalRequest;
  using base::wire::field;
  return base::wire::record<R>("RestoreAgentOriginalRequest", field("centerId", &R::center_id),
                               field("agentId", &R::agent_id), field("originalId", &R::original_id),
                               field("confirmation", &R::confirmation), field("requestId", &R::request_id));
}

constexpr auto wire_table(std::type_identity<ExportAgentOriginalRequest>) {
  using R = ExportAgentOriginalRequest;
  using base::wire::field;
  // Unlike the restore request above, this one has no `confirmation` and no `agentId`; the
  // original is named by `centerId` and `originalId` only.
  return base::wire::record<R>("ExportAgentOriginalRequest", field("centerId", &R::center_id),
                               field("originalId", &R::original_id), field("destination", &R::destination),
                               field("requestId", &R::request_id));
}

// `affected_conflict_centers` makes these, ordered by id, for skills that record the same artifact
// and whose own copy holds the same edited content.
constexpr auto wire_table(std::type_identity<SourceConflictAffectedCenter>) {
  using R = SourceConflictAffectedCenter;
  using base::wire::field;
  return base::wire::record<R>("SourceConflictAffectedCenter", field("centerId", &R::center_id),
                               field("name", &R::name), field("managedEntryPaths", &R::managed_entry_paths));
}

constexpr auto wire_table(std::type_identity<SourceConflictPreview>) {
  using R = SourceConflictPreview;
  using base::wire::field;
  // The two confirmations are not interchangeable: `update_source` expects
  // `saveCenterThenSyncConfirmation` for a skill marked with a conflict. Three hashes must also be
  // kept apart: the saved artifact's, the actual content's and the source content's.
  return base::wire::record<R>(
      "SourceConflictPreview", field("keepCenterConfirmation", &R::keep_center_confirmation),
      field("saveCenterThenSyncConfirmation", &R::save_center_then_sync_confirmation),
      field("centerId", &R::center_id), field("savedArtifactHash", &R::saved_artifact_hash),
      field("actualContentHash", &R::actual_content_hash), field("sourceRevision", &R::source_revision),
      field("sourceContentHash", &R::source_content_hash), field("affectedCenters", &R::affected_centers),
      field("gitAvailable", &R::git_available));
}

}  // namespace orvane::skills::model
