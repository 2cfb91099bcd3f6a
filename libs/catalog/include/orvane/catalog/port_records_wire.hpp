/*
 * Ties the members of the port records to the JSON keys they travel under, with one constexpr
 * wire_table overload for each type. std::type_identity<T> is an empty tag that picks the
 * overload, so no object of T is needed, and since T is its template argument, argument-dependent
 * lookup can find the overload from another namespace. The record tables join snake_case members
 * to camelCase keys through member pointers. Renaming a member without its table stops the build,
 * while editing a key string still compiles and changes the JSON.
 */
#pragma once
// The wire tables of port_records.hpp (wire_record.hpp): only the sources that write or read those
// records as JSON, or make their TypeScript types, include them.

#include <type_traits>

#include "orvane/base/wire_record.hpp"
#include "orvane/catalog/port_records.hpp"

namespace orvane::catalog::port {

// The texts stand without their enumerators, so position is the only link to ContentSourceState:
// "no_source" goes with the first enumerator, "unchecked" with the second. Inserting or moving an
// enumerator needs the same move here.
constexpr auto wire_table(std::type_identity<ContentSourceState>) {
  return base::wire::enumeration<ContentSourceState>(
      "ContentSourceState", {"no_source", "unchecked", "unchanged", "update_available", "source_removed", "failed"});
}

// The return type is deduced, so code can use a table only where its body is visible, which is why
// the bodies stay in the header; constexpr makes them inline, so several sources may include them.
constexpr auto wire_table(std::type_identity<ContentSourceSnapshot>) {
  using R = ContentSourceSnapshot;
  using base::wire::field;
  return base::wire::record<R>("ContentSourceSnapshot", field("state", &R::state), field("sourceId", &R::source_id),
                               field("sourceName", &R::source_name), field("sourceRevision", &R::source_revision),
                               field("checkedArtifactHash", &R::checked_artifact_hash),
                               field("observedContentHash", &R::observed_content_hash),
                               field("confirmation", &R::confirmation), field("reasonCode", &R::reason_code),
                               field("checkedAt", &R::checked_at));
}

constexpr auto wire_table(std::type_identity<RemovalSubagentReference>) {
  using R = RemovalSubagentReference;
  using base::wire::field;
  return base::wire::record<R>("RemovalSubagentReference", field("subagentId", &R::subagent_id),
                               field("name", &R::name), field("revision", &R::revision),
                               field("agentIds", &R::agent_ids));
}

constexpr auto wire_table(std::type_identity<UnsavedEdits>) {
  using base::wire::field;
  return base::wire::record<UnsavedEdits>("UnsavedEdits", field("workingCopy", &UnsavedEdits::working_copy),
                                          field("contentHash", &UnsavedEdits::content_hash),
                                          field("changes", &UnsavedEdits::changes));
}

constexpr auto wire_table(std::type_identity<ContentRemovalImpact>) {
  using R = ContentRemovalImpact;
  using base::wire::field;
  return base::wire::record<R>("ContentRemovalImpact", field("centerId", &R::center_id), field("name", &R::name),
                               field("artifactHash", &R::artifact_hash), field("directAgentIds", &R::direct_agent_ids),
                               field("managedEntryPaths", &R::managed_entry_paths), field("sourceId", &R::source_id),
                               field("sourceItemId", &R::source_item_id), field("versionCount", &R::version_count),
                               field("subagents", &R::subagents), field("unsavedEdits", &R::unsaved_edits));
}

constexpr auto wire_table(std::type_identity<ContentRemovalResult>) {
  using R = ContentRemovalResult;
  using base::wire::field;
  return base::wire::record<R>("ContentRemovalResult", field("operationId", &R::operation_id),
                               field("removedCenterId", &R::removed_center_id),
                               field("preservedUnknownEntries", &R::preserved_unknown_entries));
}

constexpr auto wire_table(std::type_identity<ContentVersion>) {
  using R = ContentVersion;
  using base::wire::field;
  // A field's type comes from its member pointer and is not written here, so changing a member's
  // type can change the JSON without an edit to this table.
  return base::wire::record<R>("ContentVersion", field("id", &R::id), field("centerId", &R::center_id),
                               field("artifactHash", &R::artifact_hash), field("gitRevision", &R::git_revision),
                               field("reason", &R::reason), field("createdAt", &R::created_at),
                               field("current", &R::current));
}

}  // namespace orvane::catalog::port
